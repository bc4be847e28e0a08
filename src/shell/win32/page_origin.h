#pragma once
// The page's origin on Windows and the small decisions around it, kept free of Win32 types.
//
// WebView2 serves the page under a plain-http origin of ours, answered from the asset table by the
// web view's resource interception; nothing is ever fetched from the network under it.
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::string_view kWinOrigin = "http://orvane.localhost";
// Every request under the origin is intercepted.
inline constexpr std::string_view kWinRequestFilter = "http://orvane.localhost/*";

// Whether `uri` lies under our origin: the origin followed by "/" (the host compared exactly, so
// "http://orvane.localhost.example/" and "http://orvane.localhost:81/" are foreign).
inline bool is_own_uri(std::string_view uri) {
    return uri.size() > kWinOrigin.size() && uri.substr(0, kWinOrigin.size()) == kWinOrigin &&
           uri[kWinOrigin.size()] == '/';
}

// The path of a request under our origin, without query and fragment ("/index.html"); empty for
// any other URI.
inline std::string own_request_path(std::string_view uri) {
    if (!is_own_uri(uri)) return {};
    std::string_view path = uri.substr(kWinOrigin.size());
    const auto end = path.find_first_of("?#");
    if (end != std::string_view::npos) path = path.substr(0, end);
    return std::string(path);
}

// A length in logical pixels at `dpi` (96 is 100 %), rounded to the nearest device pixel.
inline int scale_for_dpi(int logical, unsigned dpi) {
    return static_cast<int>((static_cast<long long>(logical) * dpi + 48) / 96);
}

}  // namespace orvane
