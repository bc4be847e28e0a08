#pragma once
// "upload.log" beside the program: what the usage upload and its province lookup did.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/exe_path.h"

namespace orvane {

// "[%Y-%m-%d %H:%M:%S] message\n" in local time.
std::string upload_log_line(std::string_view message, std::chrono::system_clock::time_point when);

// Appends one line to "upload.log" in the executable's directory with a single append-mode write,
// so lines of concurrent writers never mix. Nothing happens when that directory is unknown;
// every failure is swallowed.
void append_upload_log(std::string_view message, const ExePath& exe = system_exe_path());

}  // namespace orvane
