#include "online/upload_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/clock.h"

namespace orvane {

std::string upload_log_line(std::string_view message, std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    // Appended piece by piece: `"[" + std::string&&` trips GCC 12's -Wrestrict false positive.
    std::string line = "[";
    line += format_local_time(local, "%Y-%m-%d %H:%M:%S");
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void append_upload_log(std::string_view message, const ExePath& exe) {
    auto path = exe.executable();
    if (!path || !path->has_parent_path()) return;
    auto file = path->parent_path() / "upload.log";
    std::string line = upload_log_line(message, std::chrono::system_clock::now());
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // One write puts the whole line at the end of the file; a short write on a full disk is
    // not continued (a second write could land after another writer's line).
    ssize_t r;
    do {
        r = ::write(fd, line.data(), line.size());
    } while (r < 0 && errno == EINTR);
    ::close(fd);
}

}  // namespace orvane
