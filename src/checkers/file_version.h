#pragma once
// "file_version": the version resource of a file, or else the first non-blank line of its text.
#include <optional>
#include <string>
#include <string_view>

#include "engine/checker.h"
#include "platform/file_access.h"
#include "platform/file_version_reader.h"
#include "util/result.h"

namespace orvane {

CheckResult check_file_version(const CheckItemConfig& item, const FileAccess& files,
                               const FileVersionReader& versions);

// "a.b.c.d" from the fixed version words; nothing when both words are zero.
std::optional<std::string> format_file_version(const FileVersionWords& words);

// Feed the bytes of a text in any number of pieces, then call finish(). The result is what reading
// the text at once up to the end of its first non-blank line would give, rejecting it unless that
// much is well-formed UTF-8, splitting it at each line feed and trimming Unicode White_Space from
// both ends of each line: the first line not empty after trimming. Bytes after that line are not
// looked at, and only that line is kept.
class FirstNonBlankLine {
public:
    void feed(std::string_view bytes);
    void finish();

    // False once the bytes seen are not well-formed UTF-8 (after finish(): the text as a whole).
    bool valid() const { return valid_; }
    // True once the answer can no longer change: the line is found, or the text is bad.
    bool done() const { return !valid_ || line_.has_value(); }
    // The trimmed first non-blank line, once found; nothing for an empty or blank text.
    const std::optional<std::string>& line() const { return line_; }

private:
    void process(std::string_view complete);
    void end_line();

    bool valid_ = true;
    std::string carry_;  // the start of a multi-byte sequence cut off at the end of a piece
    std::optional<std::string> line_;
    std::string current_;      // the current line from its first non-blank character on
    std::size_t kept_ = 0;     // length of `current_` up to its last non-blank character
};

// At most this many bytes of a file are read for its first non-blank line.
inline constexpr std::size_t kFirstLineReadLimit = std::size_t{1} << 20;

// "文件开头 N 字节内没有完整的一行": the error when the first non-blank line does not end within
// kFirstLineReadLimit bytes.
std::string first_line_too_long_text();

// Reads the file as UTF-8 text up to the end of its first non-blank line, and gives that line
// (trimmed), or nothing when every line is blank. The error is the system's text (a file that is
// not a regular file cannot be opened for reading), the UTF-8 complaint, or
// first_line_too_long_text().
Result<std::optional<std::string>> read_first_non_blank_line(const FileAccess& files, const std::string& path);

class FileVersionChecker final : public Checker {
public:
    FileVersionChecker(const FileAccess& files, const FileVersionReader& versions)
        : files_(files), versions_(versions) {}
    CheckResult check(const CheckItemConfig& item) const override {
        return check_file_version(item, files_, versions_);
    }

private:
    const FileAccess& files_;
    const FileVersionReader& versions_;
};

}  // namespace orvane
