#include "util/path_text.h"

namespace orvane {

// On Windows the bytes are copied one by one into a u8string so they are read as UTF-8; elsewhere
// path and text share the same bytes.
std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(std::string(text));
#endif
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
    std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
#else
    return path.string();
#endif
}

}  // namespace orvane
