// Reads arbitrary text as a check list; whatever reads must write and read back equal, and be
// written back no larger than a small multiple of the text (aliases replay only so much).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/check_config_yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = orvane::parse_check_config(text);
    if (!config) return 0;
    auto written = orvane::write_check_config(*config);
    if (!written) {
        std::fprintf(stderr, "writing failed: %s\n", written.error().c_str());
        std::abort();
    }
    if (written->size() > 16 * size + 256) {
        std::fprintf(stderr, "%zu bytes written back from %zu read\n", written->size(), size);
        std::abort();
    }
    auto again = orvane::parse_check_config(*written);
    if (!again) {
        std::fprintf(stderr, "written text does not read: %s\n--- text ---\n%s\n", again.error().c_str(),
                     written->c_str());
        std::abort();
    }
    if (!(*again == *config)) {
        std::fprintf(stderr, "written text reads differently\n--- text ---\n%s\n", written->c_str());
        std::abort();
    }
    return 0;
}
