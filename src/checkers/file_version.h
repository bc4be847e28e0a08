#pragma once
// "file_version": the version resource of a file, or else the first non-blank line of its text.
#include <optional>
#include <string>

#include "engine/checker.h"
#include "platform/file_access.h"
#include "platform/file_version_reader.h"
#include "util/result.h"

namespace orvane {

CheckResult check_file_version(const CheckItemConfig& item, const FileAccess& files,
                               const FileVersionReader& versions);

// "a.b.c.d" from the fixed version words; nothing when both words are zero.
std::optional<std::string> format_file_version(const FileVersionWords& words);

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
