/*
 * Checks parse_url against browser-style URL parsing. Each case parses an input, optionally
 * against a base URL, and compares the serialised href() with the expected text. Accepted inputs
 * must parse to their normalised form, and refused inputs must give a false result. The cases
 * cover percent-encoding per URL part, trimming and tab or newline removal, host forms (IPv4,
 * IPv6, international domains) and relative resolution.
 */
#include <gtest/gtest.h>

#include "online/url.h"

namespace orvane {
namespace {

TEST(Url, SerialisesAsBrowsersDo) {
    // Each URL part has its own encode set. Backtick and braces are encoded in the path but kept
    // in the query, and "|" is kept in both. An existing "%" is kept even when two hex digits do
    // not follow it.
    const std::pair<std::string, std::string> cases[] = {
        // Blanks and other characters outside a part's set are encoded; "%" never is.
        {"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f"},
        {"http://h/%41%zz%", "http://h/%41%zz%"},
        {"http://h/\"<>`{}^|?\"<>`{}'", "http://h/%22%3C%3E%60%7B%7D%5E|?%22%3C%3E`{}%27"},
        {"http://h/é?é#é", "http://h/%C3%A9?%C3%A9#%C3%A9"},
        {"http://h/\xff", "http://h/%EF%BF%BD"},  // invalid UTF-8 counts as U+FFFD
        // Trimming, and tabs and newlines anywhere.
        {"\x01 http://h/x \x1f", "http://h/x"},
        {"ht\ttp://h\n/x\ry", "http://h/xy"},
        // Scheme and host case, default ports, dot segments, backslashes, empty authority slashes.
        {"HTTPS://EXAMPLE.com:443/a/./b/../c/%2e%2E/d", "https://example.com/a/d"},
        {"http:\\\\h\\a\\b", "http://h/a/b"},
        {"http:h/x", "http://h/x"},
        {"http://h:0080", "http://h/"},
        {"http://h:08080/", "http://h:8080/"},
        {"http://u:p@h/", "http://u:p@h/"},
        {"http://a b@c:d@h/", "http://a%20b%40c:d@h/"},
        // Hosts: IPv4 in any form, IPv6 shortened, international domains.
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.01./", "http://127.0.0.1/"},
        {"http://[0:0::1]:80/", "http://[::1]/"},
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
        {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
        {"http://Bücher.example/", "http://xn--bcher-kva.example/"},
        {"http://%E4%BE%8B.cn/", "http://xn--fsq.cn/"},
        {"http://-a-.b_c/", "http://-a-.b_c/"},
        // Other schemes are parsed too (the client refuses them by name).
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"file://localhost/c|/x", "file:///c:/x"},
        {"FTP://h:21/x", "ftp://h/x"},
        {"mailto:A b", "mailto:A b"},
        {"foo://H/a b", "foo://H/a%20b"},
    };
    for (const auto& [input, href] : cases) {
        auto u = parse_url(input);
        // ASSERT stops the test at the first input that fails to parse, so u is never dereferenced
        // when it is empty.
        ASSERT_TRUE(u) << input;
        EXPECT_EQ(u->href(), href) << input;
    }
}

TEST(Url, RefusesOnlyWhatBrowsersRefuse) {
    for (const char* input :
         {"", " ", "h/x", "://h", "1http://h", "http://", "http:///", "http://exa mple/", "http://a%20b/",
          "http://a<b/", "http://a^b/", "http://a|b/", "http://%zz%/", "http://a%00b/", "http://u@/",
          "http://h:65536/", "http://h:1x/", "http://1.2.3.4.5/", "http://1.2.3.256/", "http://0x100000000/",
          "http://1.09/", "http://[::1/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1::]/", "http://[1:2::3.4]/",
          "http://xn--a/", "http://a\xe2\x80\x8d.b/", "foo://a b/"}) {
        // Refused inputs include ones missing a scheme or host, forbidden host characters, bad
        // escapes in a host, ports above 65535, out-of-range IPv4 parts and malformed IPv6
        // literals.
        EXPECT_FALSE(parse_url(input)) << input;
    }
}

TEST(Url, ResolvesAgainstABase) {
    // The base holds a user, a non-default port, a query and a fragment, so each case shows what a
    // relative reference keeps. "?k" keeps the path, "#k" also keeps the query, and "//o/p"
    // replaces the whole authority.
    auto base = parse_url("http://u@h:81/d/e/f?q#g");
    ASSERT_TRUE(base);
    // "http:x" shares the base's scheme and resolves as a relative path. "https:x" has another
    // special scheme and becomes an absolute URL with host x.
    const std::pair<std::string, std::string> cases[] = {
        {"x y", "http://u@h:81/d/e/x%20y"},
        {"../x", "http://u@h:81/d/x"},
        {"/x", "http://u@h:81/x"},
        {"\\x", "http://u@h:81/x"},
        {"?k", "http://u@h:81/d/e/f?k"},
        {"#k", "http://u@h:81/d/e/f?q#k"},
        {"", "http://u@h:81/d/e/f?q"},
        {"//o/p", "http://o/p"},
        {"http:x", "http://u@h:81/d/e/x"},
        {"https:x", "https://x/"},
        {"ftp:/x", "ftp://x/"},
    };
    for (const auto& [input, href] : cases) {
        auto u = parse_url(input, &*base);
        ASSERT_TRUE(u) << input;
        EXPECT_EQ(u->href(), href) << input;
    }
}

}  // namespace
}  // namespace orvane
