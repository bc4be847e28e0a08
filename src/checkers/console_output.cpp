#include "checkers/console_output.h"

#include "util/utf8.h"

namespace orvane {

std::string decode_console_output(std::string_view bytes, const AnsiDecoder& decoder) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return decoder.decode(bytes);
}

std::string_view without_split_character(std::string_view bytes) {
    // A UTF-8 character is at most four bytes: its lead byte is among the last three.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length <= back) return bytes;  // the last character is whole
        std::string_view head = bytes.substr(0, bytes.size() - back);
        return is_valid_utf8(head) ? head : bytes;
    }
    return bytes;
}

}  // namespace orvane
