// The URL parser on arbitrary bytes (a server's Location header is one), alone and against a base:
// it must never crash; an http or https URL it accepts serialises to printable ASCII without a
// blank (what the transport takes as it is), and parsing that serialisation again gives it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "online/url.h"

namespace {

void check(const orvane::Url& u) {
    if (u.scheme != "http" && u.scheme != "https") return;
    const std::string href = u.href();
    for (char c : href)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
    auto again = orvane::parse_url(href);
    if (!again || again->href() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto u = orvane::parse_url(text)) check(*u);
    static const auto base = orvane::parse_url("https://user:pw@example.com:8443/dir/file.json?q=1#f");
    if (auto u = orvane::parse_url(text, &*base)) check(*u);
    return 0;
}
