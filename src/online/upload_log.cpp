#include "online/upload_log.h"

#include <unicode/uchar.h>

#include <algorithm>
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

namespace {

// The code point of the valid UTF-8 sequence of `len` bytes at `p`.
char32_t decode_utf8(const char* p, std::size_t len) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(p[k]); };
    if (len == 2) return (char32_t{b(0)} & 0x1F) << 6 | (b(1) & 0x3F);
    if (len == 3) return (char32_t{b(0)} & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    return (char32_t{b(0)} & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

// Characters that end a line, change how the rest of it reads, or show as nothing: C1 controls (NEL
// among them), the line and paragraph separators, the format characters (the bidirectional marks,
// embeddings, overrides and isolates, zero-width characters, the byte-order mark, the interlinear
// annotation marks, the tag characters and the rest of their category), and every default-ignorable
// code point (the tag block, the variation selectors, the combining grapheme joiner, the Hangul
// fillers, which are letters that show as blank space, and the unassigned ones kept for such use).
bool is_escaped_character(char32_t c) {
    if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
    const auto cp = static_cast<UChar32>(c);
    return u_charType(cp) == U_FORMAT_CHAR || u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

constexpr char kHex[] = "0123456789ABCDEF";

// Appends the logged form of the piece of `len` bytes at `message[i]`: one character, or one byte
// that is not UTF-8.
void append_escaped(std::string& out, std::string_view message, std::size_t i, std::size_t len) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (len > 1) {
        const char32_t cp = decode_utf8(message.data() + i, len);
        if (!is_escaped_character(cp)) {
            out.append(message, i, len);
            return;
        }
        const bool wide = cp > 0xFFFF;
        out += wide ? "\\U" : "\\u";
        for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
    } else if (c == '\\') {
        out += "\\\\";
    } else if (c == '\n') {
        out += "\\n";
    } else if (c == '\r') {
        out += "\\r";
    } else if (c == '\t') {
        out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {  // other controls, and bytes that are not UTF-8
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    } else {
        out += static_cast<char>(c);
    }
}

}  // namespace

std::string upload_log_entry(std::string_view message) {
    std::string out;
    out.reserve(std::min(message.size(), kUploadLogMessageLimit) + 64);
    std::size_t i = 0;
    while (i < message.size()) {
        const std::size_t len = std::max<std::size_t>(utf8_sequence_length(message, i), 1);
        const std::size_t before = out.size();
        append_escaped(out, message, i, len);
        // The limit holds for what is written: a piece whose escape would pass it is left out whole.
        if (out.size() > kUploadLogMessageLimit) {
            out.resize(before);
            break;
        }
        i += len;
    }
    if (i < message.size()) out += "…（已截断，共 " + std::to_string(message.size()) + " 字节）";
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
