#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error.h"

namespace orvane {
namespace {

// A path with a NUL inside cannot be passed to the system whole; it is an invalid name.
bool has_interior_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

class FdReadStream final : public ReadStream {
public:
    explicit FdReadStream(int fd) : fd_(fd) {}
    ~FdReadStream() override { ::close(fd_); }
    FdReadStream(const FdReadStream&) = delete;
    FdReadStream& operator=(const FdReadStream&) = delete;

    Result<std::size_t> read(char* buffer, std::size_t capacity) override {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, capacity);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return make_error(os_error_text(errno));
        }
    }

private:
    int fd_;
};

class LinuxFileAccess final : public FileAccess {
public:
    Result<bool> exists(const std::string& path) const override {
        if (has_interior_nul(path)) return make_error(os_error_text(EINVAL));
        // O_PATH opens any entry, directories included, without asking for read or write access.
        int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) return false;
        return make_error(os_error_text(e));
    }

    bool has_metadata(const std::string& path) const override {
        struct stat st {};
        return !has_interior_nul(path) && ::stat(path.c_str(), &st) == 0;
    }

    Result<std::unique_ptr<ReadStream>> open_for_reading(const std::string& path) const override {
        if (has_interior_nul(path)) return make_error(os_error_text(EINVAL));
        // Non-blocking, so that opening a FIFO without a writer cannot hang the scan; what was
        // opened is then looked at before anything is read.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return make_error(os_error_text(errno));
        auto stream = std::make_unique<FdReadStream>(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return make_error(os_error_text(errno));
        if (S_ISDIR(st.st_mode)) return make_error(os_error_text(EISDIR));
        if (!S_ISREG(st.st_mode)) return make_error(std::string(kNotRegularFileText));
        return std::unique_ptr<ReadStream>(std::move(stream));
    }
};

}  // namespace

const FileAccess& system_file_access() {
    static const LinuxFileAccess instance;
    return instance;
}

}  // namespace orvane
