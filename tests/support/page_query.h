#pragma once
// The query of a page's address as the page's script reads it (URLSearchParams): the text after "?"
// up to a "#", split into name=value pairs at "&" (empty ones skipped) and at the first "=", each side
// with "+" as a space and %XX escapes decoded.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

inline std::string form_decoded(const std::string& text) {
    auto hex = [](char h) {
        return h >= '0' && h <= '9'   ? h - '0'
               : h >= 'a' && h <= 'f' ? h - 'a' + 10
               : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                      : -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += c == '+' ? ' ' : c;
        }
    }
    return out;
}

inline std::vector<std::pair<std::string, std::string>> query_of(const std::string& address) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto query = address.find('?');
    if (query == std::string::npos) return out;
    const std::string text = address.substr(query + 1, address.find('#', query) - query - 1);
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = std::min(text.find('&', at), text.size());
        const std::string pair = text.substr(at, end - at);
        if (!pair.empty()) {
            const auto eq = std::min(pair.find('='), pair.size());
            out.emplace_back(form_decoded(pair.substr(0, eq)), form_decoded(pair.substr(std::min(eq + 1, pair.size()))));
        }
        at = end + 1;
    }
    return out;
}

}  // namespace orvane::test
