#pragma once
// What the checks that start programs share.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/ansi_decoder.h"
#include "platform/process_runner.h"

namespace orvane {

// How long a started program may run before it is killed.
inline constexpr std::chrono::seconds kProgramTimeout{120};

// A child's output as text: valid UTF-8 as it is, anything else through the system's narrow
// character set.
std::string decode_console_output(std::string_view bytes, const AnsiDecoder& decoder);

// The beginning of an output that the runner cut off, without the first bytes of a UTF-8
// character the cut split, when the rest is valid UTF-8: a cut must not send a UTF-8 output
// through the narrow character set. Anything else is returned whole.
std::string_view without_split_character(std::string_view bytes);

// One output of a started program as text, `decode` being the check's way of decoding: when the
// runner cut the output off, a split character is dropped first and a line with
// output_cut_text() follows the text.
template <class Decode>
std::string console_stream_text(std::string_view bytes, bool cut, std::size_t limit, Decode decode) {
    if (!cut) return decode(bytes);
    std::string text = decode(without_split_character(bytes));
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text + output_cut_text(limit);
}

}  // namespace orvane
