/*
 * Turns a proc file system into a ProcessList. process_names() reads the root, keeps each entry
 * whose name is all digits, and asks process_name() for a name for that process directory. The exe
 * link is tried first, then the first argument in cmdline, then comm; a process with none of them
 * giving a non-empty name is left out. A root that cannot be opened gives an empty list, and
 * system_process_list() builds one list over "/proc" on first use and returns that same object
 * afterwards.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/linux/proc_process_list.h"

namespace orvane {
namespace {

// Everything after the last slash, or the whole string when it has none: "/usr/bin/vi" gives "vi",
// and a path ending in a slash gives an empty view.
std::string_view base_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// An empty name is rejected, so "" is not taken for a process id; "123" passes, "self" and "1a" do
// not.
bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

std::optional<std::string> read_link(const std::string& path) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        // readlink does not say whether it cut the target short, so a result that fills the buffer
        // is treated as cut and the buffer doubled: a 300-byte target fills 256 bytes, then fits
        // in 512.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// The bytes of `path` up to (not including) the first byte `stop`, or the whole file.
std::optional<std::string> read_until(const std::string& path, char stop) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        auto end = chunk.find(stop);
        out.append(chunk.substr(0, end));
        if (end != std::string_view::npos) break;
    }
    ::close(fd);
    return out;
}

class ProcProcessList final : public ProcessList {
public:
    explicit ProcProcessList(std::filesystem::path root) : root_(std::move(root)) {}

    std::vector<std::string> process_names() const override {
        std::vector<std::string> names;
        DIR* dir = ::opendir(root_.c_str());
        if (!dir) return names;
        while (const dirent* e = ::readdir(dir)) {
            if (!all_digits(e->d_name)) continue;
            if (auto name = process_name(root_.string() + "/" + e->d_name)) names.push_back(std::move(*name));
        }
        ::closedir(dir);
        return names;
    }

private:
    static std::optional<std::string> process_name(const std::string& dir) {
        if (auto exe = read_link(dir + "/exe")) {
            std::string_view name = base_name(*exe);
            constexpr std::string_view deleted = " (deleted)";
            if (name.ends_with(deleted)) name.remove_suffix(deleted.size());
            if (!name.empty()) return std::string(name);
        }
        if (auto argv0 = read_until(dir + "/cmdline", '\0')) {
            std::string_view name = base_name(*argv0);
            if (!name.empty()) return std::string(name);
        }
        if (auto comm = read_until(dir + "/comm", '\n')) {
            if (!comm->empty()) return comm;
        }
        return std::nullopt;
    }

    std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<ProcessList> make_proc_process_list(std::filesystem::path proc_root) {
    return std::make_unique<ProcProcessList>(std::move(proc_root));
}

const ProcessList& system_process_list() {
    static const auto instance = make_proc_process_list("/proc");
    return *instance;
}

}  // namespace orvane
