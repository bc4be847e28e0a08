/*
 * Decodes UTF-8 scalars and tests them against a fixed White_Space list to trim and split text.
 * Trimming removes one white-space character at a time from the front, then from the back, and
 * never crosses the point already reached; splitting collects the runs between white space. Bytes
 * that are not valid UTF-8 never count as white space.
 */
#include "util/white_space.h"

#include "util/utf8.h"

namespace orvane {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The lead byte alone picks the length and nothing is validated; bytes past the end read as 0.
// Example: E3 80 80 gives (3 << 12) | (0 << 6) | 0 = 0x3000, len 3.
char32_t decode_utf8_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = [&](std::size_t k) -> char32_t {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    char32_t c = b(0);
    if (c < 0x80) { len = 1; return c; }
    if (c < 0xE0) { len = 2; return ((c & 0x1F) << 6) | (b(1) & 0x3F); }
    if (c < 0xF0) { len = 3; return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); }
    len = 4;
    return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

namespace {

// Length of the white-space character starting at i, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    // Checking first means decode_utf8_at only sees well-formed sequences.
    if (utf8_sequence_length(s, i) == 0) return 0;
    std::size_t len = 0;
    char32_t c = decode_utf8_at(s, i, len);
    return is_white_space(c) ? len : 0;
}

// Length of the white-space character ending at `end` (exclusive), or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    // Steps back over at most three continuation bytes to the lead byte; a fourth means no
    // character can end at `end`.
    std::size_t start = end;
    while (start > 0) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
        if (end - start >= 4) return 0;
    }
    std::size_t n = white_space_at(s, start);
    // The character found must end exactly at `end`: a two-byte lead three bytes back does not
    // count.
    return start + n == end ? n : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end) {
        std::size_t n = white_space_at(s, begin);
        if (n == 0) break;
        begin += n;
    }
    // Stops at `begin`, so text made only of white space trims to empty without being counted
    // twice.
    while (end > begin) {
        std::size_t n = white_space_before(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> words;
    // npos means the scan is between words.
    std::size_t i = 0, word = std::string_view::npos;
    while (i < s.size()) {
        std::size_t n = white_space_at(s, i);
        if (n) {
            if (word != std::string_view::npos) words.push_back(s.substr(word, i - word));
            word = std::string_view::npos;
            i += n;
        } else {
            if (word == std::string_view::npos) word = i;
            std::size_t len = utf8_sequence_length(s, i);
            // An invalid byte advances one byte and stays part of the word: " a\xFFb " gives the
            // single word "a\xFFb".
            i += len ? len : 1;
        }
    }
    // A word running to the end of the text has no white space after it to close it.
    if (word != std::string_view::npos) words.push_back(s.substr(word));
    return words;
}

}  // namespace orvane
