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

// At most this many bytes of a message's logged form (escaped, as below) are written, the note of a
// cut aside.
inline constexpr std::size_t kUploadLogMessageLimit = 1024;

// A message as it is logged, on one line that reads as it is stored, whatever it holds: "\" as
// "\\" (so that no text in a message can pass for an escape), line feed, carriage return and tab
// as "\n", "\r", "\t", other control characters and bytes that are not UTF-8 as "\xHH"; C1
// controls, U+2028, U+2029, the format characters (general category Cf: the bidirectional
// controls, zero-width characters, U+FEFF, U+FFF9-U+FFFB, ...) and every default-ignorable code
// point (the tag block, the variation selectors U+FE00-U+FE0F and U+E0100-U+E01EF, U+034F, the
// Hangul fillers U+115F, U+1160, U+3164 and U+FFA0, ...) as "\uHHHH", or "\UHHHHHHHH" above
// U+FFFF. When the logged form would pass kUploadLogMessageLimit bytes, it ends after the last whole
// escape or character (or byte that is not UTF-8) within the limit and is followed by
// "…（已截断，共 N 字节）", N being the message's length.
std::string upload_log_entry(std::string_view message);

// Appends one line, upload_log_line(upload_log_entry(message)), to "upload.log" in the
// executable's directory with a single append-mode write, so lines of concurrent writers never
// mix and no message can add a line of its own. Nothing happens when that directory is unknown;
// every failure is swallowed.
void append_upload_log(std::string_view message, const ExePath& exe = system_exe_path());

}  // namespace orvane
