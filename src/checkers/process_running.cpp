/*
 * Decides whether a named process runs. The wanted name and each listed process name are
 * lower-cased with ICU's root-locale rules, and the results are compared for equality; a missing
 * name gives an error result.
 */
#include "checkers/process_running.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/utf8.h"

namespace orvane {

std::string unicode_lower(std::string_view utf8) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

CheckResult check_process_running(const CheckItemConfig& item, const ProcessList& processes) {
    if (!item.process_name) return CheckResult::error(item, "缺少 process_name 参数");
    const std::string target = unicode_lower(*item.process_name);
    for (const auto& name : processes.process_names()) {
        // Names that are not valid UTF-8 are skipped, so such a process never matches.
        if (!is_valid_utf8(name)) continue;
        if (unicode_lower(name) == target) return CheckResult::pass(item, "进程运行中: " + target);
    }
    return CheckResult::fail(item, item.on_fail_message ? *item.on_fail_message : "进程未运行: " + target);
}

}  // namespace orvane
