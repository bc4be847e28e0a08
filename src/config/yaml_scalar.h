#pragma once
// How the check list reads plain YAML scalars: the null, boolean, integer and floating-point
// forms, shared by the reader (to accept values and describe wrong ones) and the writer (to quote
// texts that would read back as something else).
#include <string>
#include <string_view>

namespace orvane::yaml_scalar {

// "", "~", "null", "Null", "NULL".
bool is_null_form(std::string_view text);

// "true"/"True"/"TRUE" gives 1, "false"/"False"/"FALSE" gives 0, anything else -1.
int bool_form(std::string_view text);

// A decimal digit string of two or more digits that begins with "0" (after an optional sign):
// such a text is neither an integer nor a floating-point number.
bool leading_zero_digits(std::string_view text);

struct IntForm {
    bool ok = false;
    bool negative = false;
    unsigned __int128 magnitude = 0;
};

// An optional "+" or "-", then decimal digits (no leading zero when there are two or more), or
// "0x"/"0o"/"0b" and digits of that base. Values beyond 128 bits are no integer form.
IntForm int_form(std::string_view text);

// The floating-point forms: [-+]?(.digits|digits[.digits*])([eE][-+]?digits)?, ".inf" with an
// optional sign, ".nan"; finite numbers only, apart from those words. Sets `value` when true.
bool float_form(std::string_view text, double& value);

// What a plain scalar is, in the words of a reading error: "unit value", "boolean `true`",
// "integer `5`", "floating point `1.5`" or "string \"abc\"".
std::string describe_plain(std::string_view text);

// "string " and the text in double quotes, escaped so that the result stays on one line.
std::string describe_string(std::string_view text);

// The decimal digits of a 128-bit magnitude.
std::string to_decimal(unsigned __int128 v);

// True when a plain scalar with this text would read as anything but the same text.
bool plain_reads_as_other(std::string_view text);

}  // namespace orvane::yaml_scalar
