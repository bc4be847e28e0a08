#pragma once
// How the shell's own URI scheme answers a request for a path: from the asset table, in memory.
#include <string>
#include <string_view>

#include "shell/assets.h"

namespace orvane {

// The scheme and host of the page's origin: orvane://localhost/index.html.
inline constexpr const char* kAssetScheme = "orvane";
inline constexpr const char* kAssetOrigin = "orvane://localhost";
inline constexpr const char* kStartUrl = "orvane://localhost/index.html";

struct AssetResponse {
    int status = 404;
    std::string content_type;
    std::string body;
};

// The content type for a key by its extension: "text/html", "text/javascript" (a module is run only
// with a JavaScript type), "text/css"; "application/octet-stream" otherwise.
std::string content_type_for(std::string_view key);

// The answer for the path of a request (the query and fragment already removed): "/" means the
// start page; a key of the table gives 200 with its bytes; anything else 404.
AssetResponse serve_asset(const AssetTable& table, std::string_view path);

}  // namespace orvane
