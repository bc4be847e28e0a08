// Watches the folder given as its argument and, the moment a file appears in it (created, linked or
// renamed there), opens it and asks for a shared lock without waiting, keeping every file it opened
// (and every lock it got) until its standard input is closed. Says "ready" once it watches; at the
// end, one line per file that appeared: "<name> <mode, octal> locked", "<name> <mode> busy" when
// someone else held the file already, "<name> <mode> done" when the lock came only once the file
// had left that name (its writer renamed or removed it, and let go), or "<name> - gone" when it
// could not be opened.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int dir = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (dir < 0 || watch < 0 || ::inotify_add_watch(watch, argv[1], IN_CREATE | IN_MOVED_TO) < 0) return 1;
    if (::write(1, "ready\n", 6) != 6) return 1;

    std::vector<std::string> seen;
    alignas(inotify_event) char events[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{watch, POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0) continue;
                const std::string name = event->name;
                const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                struct stat st;
                if (fd < 0 || ::fstat(fd, &st) != 0) {
                    seen.push_back(name + " - gone");
                    continue;
                }
                const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
                struct stat now;
                const bool still_named = ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                                         now.st_dev == st.st_dev && now.st_ino == st.st_ino;
                char mode[8];
                std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 07777));
                seen.push_back(name + " " + mode + (!locked ? " busy" : still_named ? " locked" : " done"));
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char c;
            if (::read(0, &c, 1) <= 0) break;
        }
    }
    std::string report;
    for (const auto& line : seen) report += line + "\n";
    return ::write(1, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1;
}
