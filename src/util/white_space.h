#pragma once
// Trimming and splitting UTF-8 text at characters with the Unicode White_Space property.
// U+FEFF is not white space.
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

bool is_white_space(char32_t c);

// The text without white space at either end. The input must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

bool is_blank(std::string_view text);

// The words between runs of white space; never an empty word.
std::vector<std::string_view> split_white_space(std::string_view text);

// Decodes the scalar starting at text[i] of valid UTF-8 and stores its length in `len`.
char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t& len);

}  // namespace orvane
