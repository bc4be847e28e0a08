#pragma once
// Lenient ordering of dotted version texts.
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane {

// Trimmed, leading "v"s then leading "V"s removed, split at every "."; each part is the value of
// its leading ASCII digits, 0 when there are none or the value exceeds 64 bits.
std::vector<std::uint64_t> parse_version_parts(std::string_view text);

// True when `candidate` is strictly newer than `reference`; missing parts count as 0.
bool is_newer_version(std::string_view candidate, std::string_view reference);

}  // namespace orvane
