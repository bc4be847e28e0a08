// OS error texts on Windows: codes are the system's own (GetLastError), described by FormatMessageW.
#include <cstring>

#include "platform/win32/wide.h"
#include "util/os_error.h"

namespace orvane {

std::string os_error_text(int errnum) { return win32_error_text(static_cast<unsigned long>(errnum)); }

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category()) return os_error_text(ec.value());
    // The C run-time's errno values, which some library calls report.
    if (ec.category() == std::generic_category())
        return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
    return ec.message();
}

}  // namespace orvane
