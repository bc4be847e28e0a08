#pragma once
// The Linux narrow-character decoder, for a named character set.
#include <string>

#include "platform/ansi_decoder.h"

namespace orvane {

// Decodes through iconv from `charset` (an iconv name such as "GBK"). A UTF-8 or plain ASCII
// character set, or one iconv does not know, gives UTF-8 with each invalid sequence replaced by
// U+FFFD.
class IconvAnsiDecoder final : public AnsiDecoder {
public:
    explicit IconvAnsiDecoder(std::string charset);
    std::string decode(std::string_view bytes) const override;

private:
    std::string charset_;
    bool utf8_;
};

// The character set of the environment's locale (LC_ALL, LC_CTYPE, LANG), as nl_langinfo names it.
std::string environment_charset();

}  // namespace orvane
