#pragma once
// What both windows do alike when their page is loaded again after its web process failed: the
// address that names the calls the new page is owed, and the text the program ends with when it
// gives up (shell/page_recovery.h).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/page_recovery.h"
#include "util/utf8.h"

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
    for (const auto& [cmd, id] : calls) {
        start += '&';
        start += percent_encoded(cmd);
        start += '=';
        start += std::to_string(id);
    }
    return start;
}

// `text` as a query's name or value is read: "+" as a space, each %XX escape as its byte (a "%" that
// starts none stays as it is), and the bytes then as UTF-8, each maximal invalid part of it as one
// U+FFFD; the page's script sends what it read as JSON text, which is the same UTF-8.
inline std::string form_decoded(std::string_view text) {
    const auto hex = [](char h) {
        return h >= '0' && h <= '9'   ? h - '0'
               : h >= 'a' && h <= 'f' ? h - 'a' + 10
               : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                      : -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += c == '+' ? ' ' : c;
        }
    }
    return to_lossy_utf8(out);
}

// Calls `each(name, value)` for each pair of the query of `address` as a page's script reads it
// (URLSearchParams of location.search), until `each` answers false. The address is taken as the
// engine's parser takes it: without the spaces and control characters at its ends and without any
// tab or line break; its fragment starts at the first "#", and its query is what follows the first
// "?" before that (none without one: a "?" in the fragment starts no query). The query is split at
// "&" (empty pairs skipped) and each pair at its first "=", both sides form_decoded.
template <class Each>
void for_each_query_pair(std::string_view address, Each each) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!address.empty() && blank(address.front())) address.remove_prefix(1);
    while (!address.empty() && blank(address.back())) address.remove_suffix(1);
    address = address.substr(0, address.find('#'));
    const auto mark = address.find('?');
    if (mark == std::string_view::npos) return;
    std::string query;
    for (const char c : address.substr(mark + 1)) {
        if (c != '\t' && c != '\n' && c != '\r') query += c;
    }
    std::string_view text = query;
    while (!text.empty()) {
        const auto end = std::min(text.find('&'), text.size());
        const std::string_view pair = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (pair.empty()) continue;
        const auto eq = std::min(pair.find('='), pair.size());
        if (!each(form_decoded(pair.substr(0, eq)), form_decoded(pair.substr(std::min(eq + 1, pair.size()))))) return;
    }
}

// The first value of `name` in the query of `address`, "" when it has none.
inline std::string query_value(std::string_view address, std::string_view name) {
    std::string found;
    for_each_query_pair(address, [&](std::string key, std::string value) {
        if (key != name) return true;
        found = std::move(value);
        return false;
    });
    return found;
}

// The fatal failure once the page has been loaded again as often as the bound allows, within `span`
// (PageRecovery::give_up_span()).
inline std::string page_reload_failure_text(std::chrono::seconds span) {
    return "网页视图的页面进程在 " + std::to_string(span.count()) + " 秒内已重新载入 " +
           std::to_string(PageRecovery::kMaxReloads) + " 次，仍然失败。";
}

}  // namespace orvane
