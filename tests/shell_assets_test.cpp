/*
 * Tests the asset table built into the program and the scheme handler that serves it. Each stored
 * entry is compared with the built file under ORVANE_ASSET_DIST_DIR. Lookups must match keys
 * exactly and decompress anew on each call, and corrupt Brotli data must yield no asset. The
 * page's script hash source is checked against a SHA-256 computed here with OpenSSL.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shell/assets.h"
#include "shell/scheme.h"

namespace orvane {
namespace {

std::string dist_file(const std::string& key) {
    std::ifstream in(std::string(ORVANE_ASSET_DIST_DIR) + key, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A 32-byte digest encodes to 44 Base64 characters, well inside the 64-byte buffer.
// EVP_EncodeBlock returns that length, not counting the NUL it writes after it.
std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char out[64] = {};
    int n = EVP_EncodeBlock(out, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

// Listed in the order list_assets returns them.
const char* const kKeys[] = {"/index.html", "/assets/index-srievRVb.js", "/assets/index-B1ZgVBaJ.css"};

TEST(EmbeddedAssets, TableHoldsTheThreeFilesInOrderAsBuilt) {
    const AssetTable& table = embedded_assets();
    auto entries = table.list_assets();
    ASSERT_EQ(entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].key, kKeys[i]);
        const std::string original = dist_file(kKeys[i]);
        ASSERT_FALSE(original.empty()) << kKeys[i];
        // Stored bytes are compressed, so each entry must be shorter than its built file.
        EXPECT_LT(entries[i].data.size(), original.size()) << "stored compressed";
        auto found = table.find_asset(kKeys[i]);
        ASSERT_TRUE(found) << kKeys[i];
        EXPECT_EQ(*found, original) << kKeys[i];
        // Every lookup decompresses into a fresh buffer.
        auto again = table.find_asset(kKeys[i]);
        ASSERT_TRUE(again);
        // Different data pointers show that each call returns its own decompressed copy.
        EXPECT_NE(again->data(), found->data());
    }
    // The page document names its two files under exactly these paths.
    const std::string html = *table.find_asset("/index.html");
    EXPECT_NE(html.find("/assets/index-srievRVb.js"), std::string::npos);
    EXPECT_NE(html.find("/assets/index-B1ZgVBaJ.css"), std::string::npos);
}

TEST(EmbeddedAssets, ScriptHashSource) {
    const std::string script = dist_file("/assets/index-srievRVb.js");
    auto hashes = embedded_assets().page_hash_sources("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].kind, HashSource::Kind::script);
    // 'sha256- (8 characters) plus 44 characters of Base64 plus the closing quote make the 53
    // checked next.
    EXPECT_EQ(hashes[0].text, "'sha256-" + sha256_base64(script) + "'");
    EXPECT_EQ(hashes[0].text.size(), 53u);
}

TEST(EmbeddedAssets, KeysMatchExactly) {
    const AssetTable& table = embedded_assets();
    // There is no normalisation of keys. A missing leading slash, a change of case, a dot segment,
    // a doubled slash, a trailing space, the empty key and the bare root all miss.
    for (const char* key : {"index.html", "/INDEX.HTML", "/assets/INDEX-SRIEVRVB.JS", "/assets/../index.html",
                            "//index.html", "/index.html ", "", "/"}) {
        EXPECT_FALSE(table.find_asset(key)) << key;
    }
}

TEST(EmbeddedAssets, BadBrotliGivesNothing) {
    static const unsigned char garbage[] = {0x1b, 0xff, 0xff, 0xff, 0x00, 0x42};
    const std::string text = "hello";
    auto good = *embedded_assets().find_asset("/index.html");
    // A stream cut short, garbage, and a valid stream with bytes after its end.
    const auto stored = embedded_assets().list_assets()[0].data;
    // cut drops the last three bytes of the stored index page, and trailing adds one zero byte
    // after a complete stream.
    std::vector<unsigned char> cut(stored.begin(), stored.end() - 3);
    std::vector<unsigned char> trailing(stored.begin(), stored.end());
    trailing.push_back(0);
    const EmbeddedAsset entries[] = {{"/garbage", garbage}, {"/cut", cut}, {"/trailing", trailing},
                                     {"/good", stored}};
    // The hash-source argument is empty, so page_hash_sources has nothing to return for any page.
    AssetTable table(entries, {});
    EXPECT_FALSE(table.find_asset("/garbage"));
    EXPECT_FALSE(table.find_asset("/cut"));
    EXPECT_FALSE(table.find_asset("/trailing"));
    ASSERT_TRUE(table.find_asset("/good"));
    EXPECT_EQ(*table.find_asset("/good"), good);
    EXPECT_TRUE(table.page_hash_sources("/index.html").empty());
}

TEST(AssetScheme, ServesKeysWithTheirContentTypesAnd404Otherwise) {
    const AssetTable& table = embedded_assets();
    struct Case {
        const char* path;
        int status;
        const char* type;
    };
    const Case cases[] = {
        {"/index.html", 200, "text/html"},
        {"/", 200, "text/html"},
        {"/assets/index-srievRVb.js", 200, "text/javascript"},
        {"/assets/index-B1ZgVBaJ.css", 200, "text/css"},
        {"/favicon.ico", 404, nullptr},
        {"/assets/", 404, nullptr},
        {"/ASSETS/index-srievRVb.js", 404, nullptr},
    };
    for (const auto& c : cases) {
        auto r = serve_asset(table, c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        if (c.type) {
            EXPECT_EQ(r.content_type, c.type) << c.path;
            // The root path serves the index page, and every served body must equal the built file
            // byte for byte.
            EXPECT_EQ(r.body, dist_file(std::string(c.path) == "/" ? "/index.html" : c.path));
        }
    }
}

}  // namespace
}  // namespace orvane
