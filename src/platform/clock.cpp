/*
 * Formats a time with strftime into 128 bytes; output that does not fit yields an empty string.
 */
#include "platform/clock.h"

#include <array>

namespace orvane {

std::string format_local_time(const std::tm& time, const char* pattern) {
    std::array<char, 128> buf{};
    std::size_t n = std::strftime(buf.data(), buf.size(), pattern, &time);
    return std::string(buf.data(), n);
}

}  // namespace orvane
