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
// the whole text at once, rejecting it unless it is well-formed UTF-8, splitting it at each line
// feed and trimming Unicode White_Space from both ends of each line would give: the first line not
// empty after trimming. Only that line is kept, never the rest of the text.
class FirstNonBlankLine {
public:
    void feed(std::string_view bytes);
    void finish();

    // False once the bytes seen are not well-formed UTF-8 (after finish(): the text as a whole).
    bool valid() const { return valid_; }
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

// Reads the file through to its end as UTF-8 text and keeps its first non-blank line (trimmed),
// or nothing when every line is blank. The error is the system's text, or the UTF-8 complaint.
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
