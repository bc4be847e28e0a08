/*
 * Decodes Brotli-compressed assets in 16 KiB rounds and finds them by exact key with a linear
 * scan, decompressing each hit anew.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace orvane {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data) {
    // The decoder is freed on every return path.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    size_t avail_in = data.size();
    const uint8_t* next_in = data.data();
    char buffer[16384];
    for (;;) {
        size_t avail_out = sizeof buffer;
        uint8_t* next_out = reinterpret_cast<uint8_t*>(buffer);
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // This round's output is appended before the result is judged, keeping the final chunk.
        out.append(buffer, sizeof buffer - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean it is not one valid stream.
            if (avail_in != 0) return std::nullopt;
            return out;
        }
        // The whole input is given at once, so only a full output buffer loops.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // error, or the input ended inside the stream
    }
}

std::optional<std::string> AssetTable::find_asset(std::string_view key) const {
    for (const auto& e : entries_) {
        if (e.key == key) return brotli_decompress(e.data);
    }
    return std::nullopt;
}

// The page name is ignored; every page gets a copy of the table's list.
std::vector<HashSource> AssetTable::page_hash_sources(std::string_view) const { return hashes_; }

}  // namespace orvane
