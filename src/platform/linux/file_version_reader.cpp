/*
 * Reads a PE file's version on Linux: the path is opened non-blocking, only a regular file is
 * passed on, and read_pe_file_version parses it through FdByteSource, which reads at absolute
 * offsets with pread. The descriptor is closed whatever the outcome.
 */
#include "platform/file_version_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/pe_version.h"

namespace orvane {
namespace {

// The bytes of an open regular file, read where asked.
class FdByteSource final : public ByteSource {
public:
    FdByteSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* out, std::size_t length) const override {
        // Written as a subtraction so that offset + length cannot overflow: with size 100, offset
        // 90 and length 20, the read fails because 20 > 10.
        if (offset > size_ || length > size_ - offset) return false;
        auto* p = static_cast<char*>(out);
        while (length > 0) {
            ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            // A zero read means the file ended short of its recorded size, so the read fails.
            if (n <= 0) return false;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

class LinuxFileVersionReader final : public FileVersionReader {
public:
    std::optional<FileVersionWords> read_version(const std::string& path) const override {
        // A path with a NUL inside cannot reach open whole.
        if (path.find('\0') != std::string::npos) return std::nullopt;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return std::nullopt;
        std::optional<FileVersionWords> version;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            version = read_pe_file_version(FdByteSource(fd, static_cast<std::uint64_t>(st.st_size)));
        ::close(fd);
        return version;
    }
};

}  // namespace

const FileVersionReader& system_file_version_reader() {
    static const LinuxFileVersionReader instance;
    return instance;
}

}  // namespace orvane
