#pragma once
// Value extraction with a regular expression (RE2 syntax).
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The text of capture group 1 in the first match of `pattern` in `text`. Nothing when the pattern
// does not compile, nothing matches, the pattern has no group 1 or group 1 took no part in the
// match; a group that took part with nothing gives an empty text.
std::optional<std::string> first_match_group1(std::string_view pattern, std::string_view text);

}  // namespace orvane
