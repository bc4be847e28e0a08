// File operations on POSIX calls.
#include "platform/os_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvane::os {

FileHandle open_file(const std::filesystem::path& path, OpenMode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::read: flags |= O_RDONLY; break;
        case OpenMode::append_or_create: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
        case OpenMode::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kBadFile : fd;
}

std::ptrdiff_t read_file(FileHandle file, char* buffer, std::size_t capacity) {
    ssize_t n;
    do {
        n = ::read(static_cast<int>(file), buffer, capacity);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::ptrdiff_t write_file(FileHandle file, const char* data, std::size_t size) {
    ssize_t n;
    do {
        n = ::write(static_cast<int>(file), data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool append_whole(FileHandle file, const char* data, std::size_t size) {
    // O_APPEND puts one write at the end as a whole.
    return write_file(file, data, size) >= 0;
}

bool sync_file(FileHandle file) { return ::fsync(static_cast<int>(file)) == 0; }

bool make_executable(FileHandle file) { return ::fchmod(static_cast<int>(file), 0755) == 0; }

bool close_file(FileHandle file) { return ::close(static_cast<int>(file)) == 0; }

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int last_os_error() { return errno; }

int out_of_memory_error() { return ENOMEM; }

bool is_already_exists(int code) { return code == EEXIST; }

int cancelled_error() { return ECANCELED; }

std::tm local_time(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

bool process_runs(unsigned long id) {
    if (id == 0 || id > 0x7FFFFFFF) return false;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

}  // namespace orvane::os
