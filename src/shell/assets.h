#pragma once
// The page's files, compiled in Brotli-compressed and served from memory.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct EmbeddedAsset {
    std::string_view key;                  // the path as the page asks for it, e.g. "/index.html"
    std::span<const unsigned char> data;   // the file, Brotli-compressed
};

// A content-security-policy hash source, such as "'sha256-…'".
struct HashSource {
    enum class Kind { script, style };
    Kind kind;
    std::string text;
    bool operator==(const HashSource&) const = default;
};

class AssetTable {
public:
    AssetTable(std::span<const EmbeddedAsset> entries, std::vector<HashSource> hashes)
        : entries_(entries), hashes_(std::move(hashes)) {}

    // The decompressed file for the exact key, in a new buffer; nothing for an unknown key or
    // stored bytes that do not decompress. Decompresses anew on every call.
    std::optional<std::string> find_asset(std::string_view key) const;
    // The entries in table order, with their stored (compressed) bytes.
    std::span<const EmbeddedAsset> list_assets() const { return entries_; }
    // The table's hash list and the page's own (which is empty for every page).
    std::vector<HashSource> page_hash_sources(std::string_view page) const;

private:
    std::span<const EmbeddedAsset> entries_;
    std::vector<HashSource> hashes_;
};

// The table generated at build time from the front-end build.
const AssetTable& embedded_assets();

// The whole stream decoded, or nothing when it is not one valid Brotli stream.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data);

}  // namespace orvane
