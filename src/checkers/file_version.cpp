/*
 * Answers the file_version check with the fixed version words when the reader finds non-zero ones,
 * and otherwise with the first non-blank line of the file read as UTF-8. FirstNonBlankLine takes
 * bytes in pieces: feed() keeps a multi-byte sequence split at a piece's end in carry_, so
 * process() only sees whole characters, and finish() rejects a text that ends in such a fragment.
 * read_first_non_blank_line() feeds it 64 KiB reads until the answer is fixed or the limit is
 * passed.
 */
#include "checkers/file_version.h"

#include <algorithm>
#include <vector>

#include "util/utf8.h"
#include "util/white_space.h"

namespace orvane {
namespace {

// Length of the sequence a lead byte starts, or 0 for a byte that starts none of two or more.
std::size_t lead_length(unsigned char c) {
    // C0 and C1 are excluded because they could only begin overlong two-byte forms, and F5 and
    // above would encode beyond U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// Where an unfinished multi-byte sequence begins at the end of `s`, or s.size() when none does.
std::size_t unfinished_tail(std::string_view s) {
    for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
        const auto c = static_cast<unsigned char>(s[s.size() - k]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
        // Example: for bytes 61 E4 B8, k=1 is a continuation byte and k=2 finds lead E4, which
        // needs 3 bytes, so the tail starts at index 1. A complete E4 B8 AD has its lead at k=3
        // and nothing is held back. Three continuation bytes fall through to s.size() and are left
        // for process() to judge.
        return lead_length(c) > k ? s.size() - k : s.size();
    }
    return s.size();
}

}  // namespace

void FirstNonBlankLine::feed(std::string_view in) {
    if (done()) return;
    if (!carry_.empty()) {
        const std::size_t need = lead_length(static_cast<unsigned char>(carry_[0]));
        const std::size_t take = std::min(need - carry_.size(), in.size());
        carry_.append(in.substr(0, take));
        in.remove_prefix(take);
        if (carry_.size() < need) return;
        const std::string piece = std::move(carry_);
        carry_.clear();
        process(piece);
        if (!valid_) return;
    }
    const std::size_t cut = unfinished_tail(in);
    process(in.substr(0, cut));
    if (valid_) carry_.assign(in.substr(cut));
}

void FirstNonBlankLine::finish() {
    if (done()) return;
    if (!carry_.empty()) {
        valid_ = false;
        return;
    }
    // A last line with no trailing line feed still counts. current_ is still empty when only white
    // space was seen, so a blank tail leaves line_ empty.
    if (!line_ && !current_.empty()) end_line();
}

void FirstNonBlankLine::process(std::string_view s) {
    for (std::size_t i = 0; i < s.size() && !done();) {
        const std::size_t start = i;
        if (utf8_sequence_length(s, i) == 0) {
            valid_ = false;
            return;
        }
        std::size_t len = 0;
        const char32_t cp = decode_utf8_at(s, i, len);
        i += len;
        if (cp == U'\n') {
            end_line();
        } else if (is_white_space(cp)) {
            // Leading white space is dropped by never starting current_ with it. Inner and
            // trailing white space is kept, while kept_ marks where end_line() will cut.
            if (!current_.empty()) current_.append(s.substr(start, i - start));
        } else {
            current_.append(s.substr(start, i - start));
            kept_ = current_.size();
        }
    }
}

void FirstNonBlankLine::end_line() {
    if (!current_.empty()) {
        current_.resize(kept_);
        line_ = std::move(current_);
    }
    current_.clear();
    kept_ = 0;
}


std::optional<std::string> format_file_version(const FileVersionWords& w) {
    if (w.ms == 0 && w.ls == 0) return std::nullopt;
    return std::to_string(w.ms >> 16) + "." + std::to_string(w.ms & 0xFFFF) + "." +
           std::to_string(w.ls >> 16) + "." + std::to_string(w.ls & 0xFFFF);
}

Result<std::optional<std::string>> read_first_non_blank_line(const FileAccess& files, const std::string& path) {
    auto stream = files.open_for_reading(path);
    if (!stream) return make_error(stream.error());
    FirstNonBlankLine scanner;
    std::vector<char> buffer(64 * 1024);
    // Read up to the end of the first non-blank line (or of the file), and never more than the
    // limit: the rest of the file does not change the answer.
    std::size_t total = 0;
    while (!scanner.done()) {
        // Once total reaches the limit, one more byte is requested only to tell a file that ends
        // exactly at the limit (read gives 0 and is accepted) from one that goes on (error).
        const std::size_t room = kFirstLineReadLimit - total;
        auto n = (*stream)->read(buffer.data(), std::min(buffer.size(), room == 0 ? 1 : room));
        if (!n) return make_error(n.error());
        if (*n == 0) break;
        if (room == 0) return make_error(first_line_too_long_text());
        total += *n;
        scanner.feed(std::string_view(buffer.data(), *n));
    }
    scanner.finish();
    if (!scanner.valid()) return make_error("stream did not contain valid UTF-8");
    return scanner.line();
}

std::string first_line_too_long_text() {
    return "文件开头 " + std::to_string(kFirstLineReadLimit) + " 字节内没有完整的一行";
}

CheckResult check_file_version(const CheckItemConfig& item, const FileAccess& files,
                               const FileVersionReader& versions) {
    if (!item.file_path) return CheckResult::error(item, "缺少 file_path 参数");
    const std::string& path = *item.file_path;
    if (!files.has_metadata(path)) return CheckResult::fail(item, "文件不存在: " + path);

    const std::string details = "文件: " + path;
    if (auto words = versions.read_version(path)) {
        if (auto version = format_file_version(*words))
            return CheckResult::info(item, "文件版本: " + *version, details);
    }
    auto line = read_first_non_blank_line(files, path);
    if (!line)
        return CheckResult::info(item, "文件已存在，但无法读取内容: 读取文件失败: " + line.error(), details);
    if (!*line) return CheckResult::info(item, "文件已存在，但无法读取内容: 文件内容为空", details);
    return CheckResult::info(item, "文件内容: " + **line, details);
}

}  // namespace orvane
