#pragma once
// URL parsing as web browsers do it (the WHATWG URL Standard's basic URL parser, without the
// setters' state override), so that an address a user can paste into a browser is requested the
// same way here:
// - leading and trailing C0 controls and spaces are ignored, and every tab, LF and CR is removed;
// - characters that may not stand literally in a part are percent-encoded as UTF-8 (a blank in a
//   path or query becomes "%20"); "%" is never encoded, so "%20" stays "%20";
// - "\" counts as "/" in http, https, ws, wss, ftp and file URLs; "." and ".." segments are
//   resolved; the scheme and a domain are lower-cased, an international domain turns into its
//   ASCII ("xn--") form, IPv4 addresses in any of their forms (0x7f.1) become dotted decimal, and
//   IPv6 addresses their shortest form; a scheme's default port is dropped;
// - refused: no scheme (and no base), a special URL without a host, a host holding a forbidden
//   code point (a blank, "<", "%" after decoding, ...), a bad IPv4 or IPv6 address or port, a
//   domain that is not valid IDNA. Nothing else.
// Invalid UTF-8 in the input counts as U+FFFD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    // The serialised host ("example.com", "127.0.0.1", "[::1]"; "" for an empty host), none when
    // the URL has no host.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    // An opaque path ("mailto:x") is `opaque_path`; otherwise the segments.
    std::optional<std::string> opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    // The serialisation ("href"), with or without the fragment.
    std::string href(bool with_fragment = true) const;
};

// Parses `input`, relative to `base` when one is given. None when the parser refuses the text.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace orvane
