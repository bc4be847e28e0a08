#include "util/os_error.h"

#include <cstring>

namespace orvane {

// Formats strerror text with the number, e.g. "<text> (os error 2)"; error codes of the system or
// generic category reuse this form, others keep their own message.
std::string os_error_text(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

}  // namespace orvane
