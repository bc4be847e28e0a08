#pragma once
// Turning a response body into text the way browsers do (WHATWG Encoding Standard): the label
// from the Content-Type charset, a byte-order mark overriding it, UTF-8 by default, each
// malformed sequence becoming U+FFFD. Decoding never fails.
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The label named by the `charset` parameter of a Content-Type value, or "utf-8" when there is
// no header, the value holds a byte other than tab or printable ASCII, it is not a valid media
// type, or it has no charset parameter. The label is returned as written (quotes removed).
std::string charset_label(const std::optional<std::string>& content_type);

// The canonical name of the encoding a label names ("UTF-8", "GBK", "windows-1252", ...), ASCII
// case and surrounding white space ignored; none when the label names no encoding.
std::optional<std::string> encoding_for_label(std::string_view label);

// Decodes the bytes as UTF-8 text: a BOM (EF BB BF, FF FE, FE FF) decides the encoding and is
// dropped; otherwise the label's encoding applies, UTF-8 when it names none.
std::string decode_text(std::string_view bytes, std::string_view label);

// Both steps: the body decoded by the charset of its Content-Type.
std::string decode_body_text(std::string_view body, const std::optional<std::string>& content_type);

}  // namespace orvane
