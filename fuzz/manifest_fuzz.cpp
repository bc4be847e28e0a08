// The manifest reader on arbitrary bytes: it must never crash, and what it accepts must survive a
// round trip through a plain JSON writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "online/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto m = orvane::parse_manifest(body);
    if (!m) return 0;
    nlohmann::ordered_json j = {{"version", m->version}, {"filename", m->filename}, {"size", m->size},
                                {"sha256", m->sha256},   {"notes", m->notes}};
    auto again = orvane::parse_manifest(j.dump());
    if (!again || !(*again == *m)) std::abort();
    return 0;
}
