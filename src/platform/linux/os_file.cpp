// File operations on POSIX calls.
#include "platform/os_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvane::os {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A create_new file is held by an exclusive flock() on its open file description: the lock goes
// with the last descriptor, so with the process however it ends, and children do not keep it past
// exec (descriptors are close-on-exec). A sweep may have taken the file between open() and the
// lock; then the name no longer leads to this file, and the caller is told to pick another
// (EEXIST). Where the file system has no locks, the file is written unheld: a sweep cannot lock
// it either, and so leaves it.
bool hold_new_file(int fd, const std::filesystem::path& path) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && same_file(held, named)) return true;
    ::close(fd);
    errno = EEXIST;
    return false;
}

}  // namespace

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
    if (fd < 0) return kBadFile;
    if (mode == OpenMode::create_new && !hold_new_file(fd, path)) return kBadFile;
    return fd;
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

bool commit_file(FileHandle file, const std::filesystem::path& from, const std::filesystem::path& to) {
    const bool renamed = ::rename(from.c_str(), to.c_str()) == 0;
    const int e = errno;
    ::close(static_cast<int>(file));
    errno = e;
    return renamed;
}

bool discard_file(FileHandle, const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool remove_abandoned_file(const std::filesystem::path& path) {
    struct stat listed;
    if (::lstat(path.c_str(), &listed) != 0 || !S_ISREG(listed.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // Holding the lock ourselves: no writer has the file, and none can take it before it is gone.
    struct stat opened, named;
    const bool removed = ::fstat(fd, &opened) == 0 && same_file(opened, listed) &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                         same_file(named, opened) && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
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

}  // namespace orvane::os
