// Feeds arbitrary bytes to the PE version-resource parser. It must never read outside the input,
// allocate without bound or loop; any answer is acceptable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const orvane::MemoryByteSource source(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)orvane::read_pe_file_version(source);
    return 0;
}
