/*
 * Maps a request path to an asset-table key and returns that key's bytes, typed by the key's
 * suffix. A plain-text 404 is returned when the table lacks the key.
 */
#include "shell/scheme.h"

namespace orvane {

std::string content_type_for(std::string_view key) {
    auto ends = [&](std::string_view ext) {
        // The suffix test is case-sensitive, so ".HTML" gets application/octet-stream.
        return key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    return "application/octet-stream";
}

AssetResponse serve_asset(const AssetTable& table, std::string_view path) {
    std::string key = (path.empty() || path == "/") ? std::string("/index.html") : std::string(path);
    auto bytes = table.find_asset(key);
    if (!bytes) return {404, "text/plain", "Not Found"};
    return {200, content_type_for(key), std::move(*bytes)};
}

}  // namespace orvane
