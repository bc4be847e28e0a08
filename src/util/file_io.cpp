/*
 * Reads whole files and replaces files atomically through the os wrapper layer.
 * write_file_atomically picks a name with temporary_sibling, creates it exclusively, writes,
 * syncs, closes and finally replaces the target; any failure after creation closes and removes the
 * temporary file. Every error becomes os_error_text of the failing step.
 */
#include "util/file_io.h"

#include <atomic>
#include <chrono>

#include "platform/os_file.h"
#include "util/os_error.h"
#include "util/path_text.h"

namespace orvane {

namespace fs = std::filesystem;

Result<std::string> read_file_bytes(const fs::path& path) {
    os::FileHandle fd = os::open_file(path, os::OpenMode::read);
    if (fd == os::kBadFile) return make_error(os_error_text(os::last_os_error()));
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        std::ptrdiff_t n = os::read_file(fd, buf, sizeof buf);
        if (n < 0) {
            // The error number is taken before close_file, which could otherwise change the last
            // OS error.
            int e = os::last_os_error();
            os::close_file(fd);
            return make_error(os_error_text(e));
        }
        // A read of 0 bytes means end of file; an empty file gives an empty string.
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    os::close_file(fd);
    return out;
}

// Example: target "dir/cfg.yaml", process 42, first call: "dir/.cfg.yaml.tmp-42-0-<stamp>". The
// process id separates processes and the atomic counter separates calls within one process.
fs::path temporary_sibling(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = ".";
    name += path_to_utf8(target.filename());
    name += ".tmp-";
    name += std::to_string(os::current_process_id());
    name += '-';
    name += std::to_string(counter++);
    name += '-';
    // Only the low 24 bits of the clock count are kept, so this part has at most 8 digits
    // (16777215).
    name += std::to_string(stamp & 0xFFFFFF);
    // A bare file name gives a bare temporary name, resolved against the current directory.
    return target.has_parent_path() ? target.parent_path() / path_from_utf8(name) : path_from_utf8(name);
}

Result<void> write_file_atomically(const fs::path& target, std::string_view bytes) {
    fs::path tmp;
    os::FileHandle fd = os::kBadFile;
    int last = 0;
    // Up to 16 fresh names are tried; only an "already exists" failure leads to another try, any
    // other error returns at once.
    for (int attempt = 0; attempt < 16 && fd == os::kBadFile; ++attempt) {
        tmp = temporary_sibling(target);
        fd = os::open_file(tmp, os::OpenMode::create_new);
        if (fd == os::kBadFile) {
            last = os::last_os_error();
            if (!os::is_already_exists(last)) return make_error(os_error_text(last));
        }
    }
    // All 16 names were taken; the last error is the "already exists" one.
    if (fd == os::kBadFile) return make_error(os_error_text(last));

    auto fail = [&](int e) -> Result<void> {
        if (fd != os::kBadFile) os::close_file(fd);
        os::remove_file(tmp);
        return make_error(os_error_text(e));
    };
    if (!os::write_all(fd, bytes.data(), bytes.size())) return fail(os::last_os_error());
    // The contents are synced before the rename so the new name never points at data still only in
    // memory.
    if (!os::sync_file(fd)) return fail(os::last_os_error());
    if (!os::close_file(fd)) {
        // The handle is marked closed before fail runs, so fail does not close it a second time.
        fd = os::kBadFile;
        return fail(os::last_os_error());
    }
    fd = os::kBadFile;
    if (!os::replace_file(tmp, target)) return fail(os::last_os_error());
    return {};
}

}  // namespace orvane
