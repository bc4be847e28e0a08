/*
 * Classifies plain YAML scalar text by the forms the check list accepts: null words, three
 * spellings each of true and false, integers in base 10, 16, 8 or 2 up to 128 bits, and finite
 * decimal floats plus the .inf and .nan words. The same tests drive describe_plain, which names
 * what a wrong plain value read as, and plain_reads_as_other, which decides quoting for the
 * writer. Every test is an exact string match or a hand-written scanner, and the number
 * conversions use the locale-independent charconv functions.
 */
#include "config/yaml_scalar.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvane::yaml_scalar {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no digit of the base, such as '8' in base 8 or 'a' in base 10.
int digit_value(char c, unsigned base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

// Digits of one base into a 128-bit magnitude; false when empty, not all digits or too large.
bool accumulate(std::string_view digits, unsigned base, unsigned __int128& out) {
    if (digits.empty()) return false;
    constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
    unsigned __int128 v = 0;
    for (char c : digits) {
        int d = digit_value(c, base);
        if (d < 0) return false;
        // Overflow is tested before multiplying: v * base + d fits exactly when v <= (kMax - d) /
        // base, so a 40-digit decimal beyond 2^128 - 1 is rejected.
        if (v > (kMax - static_cast<unsigned>(d)) / base) return false;
        v = v * base + static_cast<unsigned>(d);
    }
    out = v;
    return true;
}

// [-]?(.digits|digits[.digits*])([eE][-+]?digits)? exactly.
bool float_syntax(std::string_view s) {
    // Only '-' is taken as a sign here, because float_form strips '+'. "1." and ".5" pass, while
    // ".", "1e" and "1e+" fail.
    std::size_t i = 0, n = s.size();
    if (i < n && s[i] == '-') ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == n;
}

std::string format_float(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[400];
    // Fixed notation with the shortest digits that read back to the same double, so 1e3 prints
    // "1000" and then gains ".0"; the widest fixed form of a double fits in 400 bytes.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace

bool is_null_form(std::string_view t) {
    return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

int bool_form(std::string_view t) {
    if (t == "true" || t == "True" || t == "TRUE") return 1;
    if (t == "false" || t == "False" || t == "FALSE") return 0;
    return -1;
}

bool leading_zero_digits(std::string_view t) {
    // "-007" gives true; "0" (too short) and "0x1" (not all digits) give false.
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    if (t.size() < 2 || t[0] != '0') return false;
    for (char c : t)
        if (!is_digit(c)) return false;
    return true;
}

IntForm int_form(std::string_view t) {
    IntForm f;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        f.negative = t[0] == '-';
        t.remove_prefix(1);
    }
    unsigned base = 10;
    // Prefixes are lowercase only, so "0X10" takes the leading-zero branch and is no integer. "0x"
    // alone leaves no digits and fails in accumulate.
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
        base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
        t.remove_prefix(2);
    } else if (t.size() >= 2 && t[0] == '0') {
        return f;  // leading zero: not a number
    }
    unsigned __int128 v = 0;
    if (!accumulate(t, base, v)) return f;
    // A negative value may reach 2^127, the magnitude of the lowest signed 128-bit integer;
    // "-0x80" is accepted with magnitude 128.
    if (f.negative && v > (static_cast<unsigned __int128>(1) << 127)) return f;
    f.ok = true;
    f.magnitude = v;
    return f;
}

bool float_form(std::string_view t, double& value) {
    std::string_view s = t;
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        // "++1" and "+-1" are rejected here; a single '+' is dropped so that float_syntax sees an
        // unsigned number.
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) return false;
    }
    if (s == ".inf" || s == ".Inf" || s == ".INF") {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    // Tested on the unstripped text, so "+-.inf" is no form. ".nan" takes no sign at all, so
    // "+.nan" fails further on.
    if (t == "-.inf" || t == "-.Inf" || t == "-.INF") {
        value = -std::numeric_limits<double>::infinity();
        return true;
    }
    if (t == ".nan" || t == ".NaN" || t == ".NAN") {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (!float_syntax(s)) return false;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Out of range: from_chars reports it; such a number is not finite and so no float form.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// 48 bytes exceed the 39 digits of 2^128 - 1, and the do-while loop writes "0" for zero.
std::string to_decimal(unsigned __int128 v) {
    char buf[48];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    return std::string(p, buf + sizeof buf);
}

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    out.reserve(text.size() + 10);
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char buf[16];
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\u{%x}", c);
            out += buf;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            out += "\\u{85}";  // NEL
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u{2028}" : "\\u{2029}";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// The order of tests matters: null words first, then booleans, then integers, then floats. The
// leading-zero test keeps "007" a string, because int_form refuses it while float_form alone would
// read 7. "1e3" fails int_form at 'e' and becomes "floating point `1000.0`".
std::string describe_plain(std::string_view text) {
    if (is_null_form(text)) return "unit value";
    int b = bool_form(text);
    if (b >= 0) return b ? "boolean `true`" : "boolean `false`";
    IntForm i = int_form(text);
    if (i.ok) return "integer `" + std::string(i.negative ? "-" : "") + to_decimal(i.magnitude) + "`";
    double d = 0;
    if (!leading_zero_digits(text) && float_form(text, d)) return "floating point `" + format_float(d) + "`";
    return describe_string(text);
}

// Leading-zero digit strings, which describe_plain calls strings, also count here, so a text such
// as "007" is written quoted.
bool plain_reads_as_other(std::string_view text) {
    double d = 0;
    return is_null_form(text) || bool_form(text) >= 0 || int_form(text).ok || leading_zero_digits(text) ||
           float_form(text, d);
}

}  // namespace orvane::yaml_scalar
