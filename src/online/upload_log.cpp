#include "online/upload_log.h"

#include <ctime>

#include "platform/clock.h"
#include "platform/os_file.h"
#include "util/utf8.h"

namespace orvane {

std::string upload_log_line(std::string_view message, std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local = os::local_time(t);
    // Appended piece by piece: `"[" + std::string&&` trips GCC 12's -Wrestrict false positive.
    std::string line = "[";
    line += format_local_time(local, "%Y-%m-%d %H:%M:%S");
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

std::string upload_log_entry(std::string_view message) {
    const std::string_view kept = message.substr(0, utf8_cut_before(message, kUploadLogMessageLimit));
    std::string out;
    out.reserve(kept.size() + 16);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto c = static_cast<unsigned char>(kept[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == 0xC2 && i + 1 < kept.size() && static_cast<unsigned char>(kept[i + 1]) == 0x85) {
            out += "\\u0085";  // NEL
            ++i;
        } else if (c == 0xE2 && i + 2 < kept.size() && kept[i + 1] == '\x80' &&
                   (kept[i + 2] == '\xA8' || kept[i + 2] == '\xA9')) {
            out += kept[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";  // line and paragraph separators
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (kept.size() < message.size()) out += "…（已截断，共 " + std::to_string(message.size()) + " 字节）";
    return out;
}

void append_upload_log(std::string_view message, const ExePath& exe) {
    auto path = exe.executable();
    if (!path || !path->has_parent_path()) return;
    auto file = path->parent_path() / "upload.log";
    std::string line = upload_log_line(upload_log_entry(message), std::chrono::system_clock::now());
    os::FileHandle fd = os::open_file(file, os::OpenMode::append_or_create);
    if (fd == os::kBadFile) return;
    // One write puts the whole line at the end of the file; a short write on a full disk is
    // not continued (a second write could land after another writer's line).
    os::append_whole(fd, line.data(), line.size());
    os::close_file(fd);
}

}  // namespace orvane
