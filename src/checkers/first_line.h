#pragma once
// The first non-blank line of a text read in pieces, with the whole text checked to be UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Feed the bytes of a text in any number of pieces, then call finish(). The result is what reading
// the whole text at once, rejecting it unless it is well-formed UTF-8, splitting it at each line
// feed and trimming Unicode White_Space from both ends of each line would give: the first line not
// empty after trimming. Only that line is kept, never the rest of the text.
class FirstNonBlankLine {
public:
    void feed(std::string_view bytes);
    void finish();

    // False once the bytes seen are not well-formed UTF-8 (after finish(): the text as a whole).
    bool valid() const { return valid_; }
    // The trimmed first non-blank line, once found; nothing for an empty or blank text.
    const std::optional<std::string>& line() const { return line_; }

private:
    void process(std::string_view complete);
    void end_line();

    bool valid_ = true;
    std::string carry_;  // the start of a multi-byte sequence cut off at the end of a piece
    std::optional<std::string> line_;
    std::string current_;      // the current line from its first non-blank character on
    std::size_t kept_ = 0;     // length of `current_` up to its last non-blank character
};

}  // namespace orvane
