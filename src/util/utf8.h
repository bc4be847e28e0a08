#pragma once
// UTF-8 checks, lossy decoding and cuts, in the header alone: the test double of the WebView2 loader
// reads a page's query through shell/page_reload.h without linking the core.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

namespace utf8_detail {
// Number of bytes of the maximal prefix of an ill-formed sequence at i (at least 1), per the
// Unicode "maximal subpart" rule, so that lossy decoding replaces each such part with one U+FFFD.
inline std::size_t invalid_prefix_length(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xE1 && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else return 1;
    std::size_t k = 1;
    for (; k <= need && i + k < s.size(); ++k) {
        unsigned char x = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) break;
    }
    return k;
}
}  // namespace utf8_detail

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when none starts there.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t need;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) need = 2;
    else if (c >= 0xF0 && c <= 0xF4) need = 3;
    else return 0;
    if (utf8_detail::invalid_prefix_length(s, i) != need + 1) return 0;
    return need + 1;
}

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
inline bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
        std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The bytes as UTF-8, each maximal invalid subsequence replaced by U+FFFD (as the Encoding
// standard's UTF-8 decoder does, which browsers use; a byte order mark is kept).
inline std::string to_lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) { out += s[i++]; continue; }
        std::size_t n = utf8_sequence_length(s, i);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += utf8_detail::invalid_prefix_length(s, i);
        }
    }
    return out;
}

// The largest cut at or before `at` (at most bytes.size()) that does not fall inside a UTF-8
// character: back over continuation bytes.
inline std::size_t utf8_cut_before(std::string_view bytes, std::size_t at) {
    if (at >= bytes.size()) return bytes.size();
    while (at > 0 && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace orvane
