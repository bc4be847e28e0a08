#pragma once
// Turning console output that is not UTF-8 into text, through the system's narrow character set.
#include <string>
#include <string_view>

namespace orvane {

class AnsiDecoder {
public:
    virtual ~AnsiDecoder() = default;
    // The bytes read in the system's narrow character set, as UTF-8. Bytes the character set does
    // not define become U+FFFD; when the character set cannot be used at all, the bytes are read
    // as UTF-8 with each invalid sequence replaced by U+FFFD.
    virtual std::string decode(std::string_view bytes) const = 0;
};

// The real one for this platform.
const AnsiDecoder& system_ansi_decoder();

}  // namespace orvane
