#pragma once
// The program-update manifest and its strict reading.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct Manifest {
    std::string version;
    std::string filename;
    std::uint64_t size = 0;
    std::string sha256;
    std::string notes;

    bool operator==(const Manifest&) const = default;
};

// Exactly one JSON value (whitespace around it allowed, no byte-order mark): an object holding
// `version` and `filename` and optionally `size`, `sha256`, `notes` (other keys skipped, each of
// the five at most once), or an array of two to five of those values in that order. Texts must be
// strings; `size` a plain non-negative integer that fits 64 bits. Anything else gives nothing.
std::optional<Manifest> parse_manifest(std::string_view body);

}  // namespace orvane
