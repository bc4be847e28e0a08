#pragma once
// What the checks that start programs share.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/ansi_decoder.h"

namespace orvane {

// How long a started program may run before it is killed.
inline constexpr std::chrono::seconds kProgramTimeout{120};

// A child's output as text: valid UTF-8 as it is, anything else through the system's narrow
// character set.
std::string decode_console_output(std::string_view bytes, const AnsiDecoder& decoder);

}  // namespace orvane
