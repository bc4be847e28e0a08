#pragma once
// "upload.log" beside the program: what the usage upload and its province lookup did.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/exe_path.h"

namespace orvane {

// "[%Y-%m-%d %H:%M:%S] message\n" in local time.
std::string upload_log_line(std::string_view message, std::chrono::system_clock::time_point when);

// At most this many bytes of a message are logged.
inline constexpr std::size_t kUploadLogMessageLimit = 1024;

// A message as it is logged, on one line whatever it holds: line feed, carriage return and tab
// as "\n", "\r", "\t", other control characters as "\xHH", U+0085, U+2028 and U+2029 as
// "\u0085", "\u2028", "\u2029"; a message longer than kUploadLogMessageLimit bytes is cut at a
// character boundary and followed by "…（已截断，共 N 字节）".
std::string upload_log_entry(std::string_view message);

// Appends one line, upload_log_line(upload_log_entry(message)), to "upload.log" in the
// executable's directory with a single append-mode write, so lines of concurrent writers never
// mix and no message can add a line of its own. Nothing happens when that directory is unknown;
// every failure is swallowed.
void append_upload_log(std::string_view message, const ExePath& exe = system_exe_path());

}  // namespace orvane
