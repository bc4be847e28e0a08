// File operations on POSIX calls.
#include "platform/os_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvane::os {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The mode a file made by open(O_CREAT) with 0666 would have: 0666 less the process's umask, read
// from /proc (the umask cannot be read otherwise without changing it for every thread); nothing when
// it cannot be read.
bool usual_new_file_mode(mode_t& mode) {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    std::size_t size = 0;
    for (ssize_t n; size < sizeof text - 1 && (n = ::read(fd, text + size, sizeof text - 1 - size)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text[size] = '\0';
    const char* line = std::strstr(text, "\nUmask:");
    if (line == nullptr) return false;
    char* end = nullptr;
    const unsigned long mask = std::strtoul(line + 7, &end, 8);
    if (end == line + 7 || mask > 0777) return false;
    mode = static_cast<mode_t>(0666 & ~mask);
    return true;
}

// A create_new file is held by an exclusive flock() on its open file description: the lock goes
// with the last descriptor, so with the process however it ends, and children do not keep it past
// exec (descriptors are close-on-exec). No one can take the file before it is held, so no one can
// make its writer wait: the lock is asked for without waiting, and the file is either held before
// it has a name at all (an O_TMPFILE file, given its name by name_file() once written and flushed,
// so that a writer killed before then leaves nothing behind), or created readable by its owner
// only and given the usual mode once held. Where the file system has no locks, the file is written
// unheld: a sweep cannot lock it either, and so leaves it.
bool lock_now(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// The unnamed way: an O_TMPFILE file in the target's directory, locked; -1 where the system or the
// file system cannot (the caller then creates the file by name). Readable too, so that what it
// holds can be copied where it cannot be given a name (name_by_copy).
int hold_unnamed(const std::filesystem::path& path) {
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    int fd;
    do {
        fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (!lock_now(fd)) {  // only a process of the same user or of root can reach it (/proc)
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the file of `fd` has no name (an O_TMPFILE file not yet linked).
bool is_unnamed(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// The named way: created owner-only, so that no other user can open it before it is held. A file
// that another process has locked meanwhile (a sweep that took it for abandoned, or any process of
// the same user or of root) is given up, and so is one that lost its name to a sweep before it was
// held: the caller is told to pick another name (EEXIST).
int hold_named(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat held, named;
    const bool locked = lock_now(fd);
    const bool ours = ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && same_file(held, named);
    if (!locked || !ours) {
        if (ours) ::unlink(path.c_str());
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    mode_t mode;
    if (usual_new_file_mode(mode)) ::fchmod(fd, mode);
    return fd;
}

int create_held(const std::filesystem::path& path) {
    const int fd = hold_unnamed(path);
    return fd >= 0 ? fd : hold_named(path);
}

// For an unnamed file that cannot be given a name: a file created the named way under `path` takes
// what it holds and its mode (0666 less the umask as it was made, or what it was given since), and
// then its descriptor number, so that the handle goes on holding the named file, at its end, and
// the unnamed one goes. On failure the copy is removed and the descriptor left as it was.
bool name_by_copy(int fd, const std::filesystem::path& path) {
    struct stat unnamed;
    if (::fstat(fd, &unnamed) != 0) return false;
    const int named = hold_named(path);
    if (named < 0) return false;
    ::fchmod(named, unnamed.st_mode & 07777);  // as the named way itself, not failing where modes are fixed
    bool copied = true;
    char buffer[64 * 1024];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !write_all(named, buffer, static_cast<std::size_t>(n))) {
            copied = n == 0;
            break;
        }
        at += n;
    }
    copied = copied && ::fsync(named) == 0 && ::dup3(named, fd, O_CLOEXEC) == fd;
    const int e = errno;
    if (!copied) ::unlink(path.c_str());  // held since it was made: ours
    ::close(named);
    errno = e;
    return copied;
}

}  // namespace

FileHandle open_file(const std::filesystem::path& path, OpenMode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::read: flags |= O_RDONLY; break;
        case OpenMode::append_or_create: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
        case OpenMode::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    if (mode == OpenMode::create_new) {
        const int fd = create_held(path);
        return fd < 0 ? kBadFile : fd;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kBadFile;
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

bool name_file(FileHandle file, const std::filesystem::path& path) {
    const int fd = static_cast<int>(file);
    if (!is_unnamed(fd)) return true;
    // Through the descriptor, or through /proc where that takes a capability (kernels before 6.10),
    // else, with no /proc either, by a copy. The name is new: a file that has it already is never
    // replaced.
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return name_by_copy(fd, path);
}

bool commit_file(FileHandle file, const std::filesystem::path& from, const std::filesystem::path& to) {
    const int fd = static_cast<int>(file);
    const bool named = name_file(file, from);
    const bool renamed = named && ::rename(from.c_str(), to.c_str()) == 0;
    const int e = errno;
    if (named && !renamed) ::unlink(from.c_str());
    ::close(fd);
    errno = e;
    return renamed;
}

bool discard_file(FileHandle file, const std::filesystem::path& path) {
    // A file without a name goes with its last descriptor.
    return is_unnamed(static_cast<int>(file)) || ::unlink(path.c_str()) == 0;
}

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
