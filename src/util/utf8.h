#pragma once
#include <string>
#include <string_view>

namespace orvane {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// The largest cut at or before `at` (at most bytes.size()) that does not fall inside a UTF-8
// character: back over continuation bytes.
std::size_t utf8_cut_before(std::string_view bytes, std::size_t at);

}  // namespace orvane
