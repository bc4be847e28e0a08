#pragma once
// What both windows do alike when their page is loaded again after its web process failed: the
// address that names the calls the new page is owed, and the text the program ends with when it
// gives up (shell/page_recovery.h).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/page_recovery.h"

namespace orvane {

// Every byte of `text` but the letters, digits and "-._~" as %XX: a name then stands in a query as it
// is read back, whatever it holds ("#" would end the query, "&" and "=" split it, "+" read as a space).
inline std::string percent_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// `start` with "?recovered=1", the new document's token as "&doc=<token>" (never all digits, so never
// taken for a call), and each owed call as "&<command>=<id>", in the order given.
inline std::string recovered_page_address(std::string start, std::string_view token,
                                          const std::vector<std::pair<std::string, std::uint64_t>>& calls) {
    start += "?recovered=1&doc=";
    start += percent_encoded(token);
    for (const auto& [cmd, id] : calls) start += "&" + percent_encoded(cmd) + "=" + std::to_string(id);
    return start;
}

// The fatal failure once the page has been loaded again as often as the bound allows, within `span`
// (PageRecovery::give_up_span()).
inline std::string page_reload_failure_text(std::chrono::seconds span) {
    return "网页视图的页面进程在 " + std::to_string(span.count()) + " 秒内已重新载入 " +
           std::to_string(PageRecovery::kMaxReloads) + " 次，仍然失败。";
}

}  // namespace orvane
