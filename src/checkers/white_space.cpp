/*
 * Trims and splits UTF-8 text at Unicode White_Space by walking it one code point at a time.
 * code_point_at decodes each valid sequence and turns an invalid byte into a one-byte U+FFFD,
 * which is not white space, so malformed bytes stay inside words.
 */
#include "checkers/white_space.h"

#include "util/utf8.h"

namespace orvane {
namespace {

// The code point of the valid sequence at i and its length; an invalid byte is never white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return {0xFFFD, 1};
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (n) {
        case 1: return {b(0), 1};
        // E.g. C2 A0 gives ((0xC2 & 0x1F) << 6) | (0xA0 & 0x3F) = 0x80 | 0x20 = 0xA0, the no-break
        // space.
        case 2: return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
        case 3: return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
        default:
            return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
    }
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0, end = 0;
    bool seen = false;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, n] = code_point_at(text, i);
        if (!is_unicode_white_space(c)) {
            if (!seen) begin = i;
            seen = true;
            // end marks the byte just after the last code point that is not white space, so
            // trailing white space is cut; e.g. " ab " gives begin 1 and end 3.
            end = i + n;
        }
        i += n;
    }
    // Empty input, or input of white space only, gives an empty view.
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, n] = code_point_at(text, i);
        if (is_unicode_white_space(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            // Each piece keeps its original bytes; nothing is re-encoded.
            current.append(text.substr(i, n));
        }
        i += n;
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace orvane
