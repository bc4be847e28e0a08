#include "checkers/file_version.h"

#include <vector>

#include "checkers/first_line.h"

namespace orvane {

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
    // Read to the end even once the line is found or the text is known to be bad: the answer is the
    // one for the whole file, and a read error anywhere takes precedence over bad UTF-8.
    for (;;) {
        auto n = (*stream)->read(buffer.data(), buffer.size());
        if (!n) return make_error(n.error());
        if (*n == 0) break;
        scanner.feed(std::string_view(buffer.data(), *n));
    }
    scanner.finish();
    if (!scanner.valid()) return make_error("stream did not contain valid UTF-8");
    return scanner.line();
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
