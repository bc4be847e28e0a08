#include "checkers/console_output.h"

#include "util/utf8.h"

namespace orvane {

std::string decode_console_output(std::string_view bytes, const AnsiDecoder& decoder) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return decoder.decode(bytes);
}

}  // namespace orvane
