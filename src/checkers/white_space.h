#pragma once
// Unicode White_Space: trimming and splitting UTF-8 text.
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

bool is_unicode_white_space(char32_t c);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

// The pieces between runs of white space; empty pieces are dropped.
std::vector<std::string> split_white_space(std::string_view text);

}  // namespace orvane
