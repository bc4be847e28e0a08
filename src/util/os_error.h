#pragma once
#include <string>
#include <system_error>

namespace orvane {

// "<system text> (os error N)", the form every OS error takes in our messages.
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

}  // namespace orvane
