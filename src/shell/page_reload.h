#pragma once
// What both windows do alike when their page is loaded again after its web process failed: the
// address that names the calls the new page is owed, and the text the program ends with when it
// gives up (shell/page_recovery.h).
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shell/page_recovery.h"

namespace orvane {

// `start` with "?recovered=1" and each owed call as "&<command>=<id>", in the order given.
inline std::string recovered_page_address(std::string start,
                                          const std::vector<std::pair<std::string, std::uint64_t>>& calls) {
    start += "?recovered=1";
    for (const auto& [cmd, id] : calls) start += "&" + cmd + "=" + std::to_string(id);
    return start;
}

// The fatal failure once the page has been loaded again as often as the bound allows, within `span`
// (PageRecovery::give_up_span()).
inline std::string page_reload_failure_text(std::chrono::seconds span) {
    return "网页视图的页面进程在 " + std::to_string(span.count()) + " 秒内已重新载入 " +
           std::to_string(PageRecovery::kMaxReloads) + " 次，仍然失败。";
}

}  // namespace orvane
