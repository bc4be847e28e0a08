/*
 * Checks that a configured path exists. A failed query is an error rather than a fail, and only
 * the missing case uses on_fail_message.
 */
#include "checkers/dir_exists.h"

namespace orvane {

CheckResult check_directory_exists(const CheckItemConfig& item, const FileAccess& files) {
    if (!item.path) return CheckResult::error(item, "缺少 path 参数");
    const std::string& path = *item.path;
    auto exists = files.exists(path);
    if (!exists) return CheckResult::error(item, "检查目录失败: " + exists.error());
    if (*exists) return CheckResult::pass(item, "目录存在: " + path);
    return CheckResult::fail(item, item.on_fail_message ? *item.on_fail_message : "目录不存在: " + path);
}

}  // namespace orvane
