#include "online/upload_log.h"

#include <ctime>

#include "platform/clock.h"
#include "platform/os_file.h"

namespace orvane {

std::string upload_log_line(std::string_view message, std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local = os::local_time(t);
    std::string line = "[" + format_local_time(local, "%Y-%m-%d %H:%M:%S") + "] ";
    line += message;
    line += '\n';
    return line;
}

void append_upload_log(std::string_view message, const ExePath& exe) {
    auto path = exe.executable();
    if (!path || !path->has_parent_path()) return;
    auto file = path->parent_path() / "upload.log";
    std::string line = upload_log_line(message, std::chrono::system_clock::now());
    os::FileHandle fd = os::open_file(file, os::OpenMode::append_or_create);
    if (fd == os::kBadFile) return;
    // One write puts the whole line at the end of the file; a short write on a full disk is
    // not continued (a second write could land after another writer's line).
    os::append_whole(fd, line.data(), line.size());
    os::close_file(fd);
}

}  // namespace orvane
