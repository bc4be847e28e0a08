/*
 * Turns dotted version texts into lists of numbers and orders two texts by comparing those lists
 * part by part. is_newer_version pads the shorter list with zeros, so "1.2" and "1.2.0" compare
 * equal.
 */
#include "online/version_compare.h"

#include <algorithm>
#include <limits>

#include "util/white_space.h"

namespace orvane {

namespace {

std::uint64_t leading_number(std::string_view part) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
        auto d = static_cast<std::uint64_t>(part[i] - '0');
        // Stops before v * 10 + d would pass the 64-bit maximum; the whole part then counts as 0,
        // not a clamped value.
        if (v > (kMax - d) / 10) return 0;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

std::vector<std::uint64_t> parse_version_parts(std::string_view text) {
    std::string_view t = trim_white_space(text);
    while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
    while (!t.empty() && t.front() == 'V') t.remove_prefix(1);
    std::vector<std::uint64_t> parts;
    for (;;) {
        std::size_t dot = t.find('.');
        // With npos, substr takes the rest, so the last part is still pushed; "" gives {0} and
        // "1..2" gives {1, 0, 2}.
        parts.push_back(leading_number(t.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        t.remove_prefix(dot + 1);
    }
    return parts;
}

bool is_newer_version(std::string_view candidate, std::string_view reference) {
    auto a = parse_version_parts(candidate);
    auto b = parse_version_parts(reference);
    for (std::size_t i = 0, n = std::max(a.size(), b.size()); i < n; ++i) {
        std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        // The first differing part decides, so "1.10" beats "1.9" because 10 > 9.
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace orvane
