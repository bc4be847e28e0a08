// Narrow text on Windows: the process's ANSI code page, through MultiByteToWideChar.
#include <windows.h>

#include "platform/win32/code_page_decoder.h"
#include "platform/win32/wide.h"
#include "util/utf8.h"

namespace orvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One character's bytes in the code page, or nothing when the bytes are not a character there.
bool convert(UINT cp, std::string_view bytes, std::wstring& out) {
    int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                nullptr, 0);
    if (n <= 0) return false;
    out.assign(static_cast<std::size_t>(n), L'\0');
    return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                               out.data(), n) == n;
}

}  // namespace

std::string CodePageDecoder::decode(std::string_view bytes) const {
    if (bytes.empty() || code_page_ == CP_UTF8) return to_lossy_utf8(bytes);
    CPINFO info{};
    if (!GetCPInfo(code_page_, &info)) return to_lossy_utf8(bytes);
    std::wstring wide;
    // The common case: every byte sequence is defined.
    if (bytes.size() < 0x7FFFFFFF && convert(code_page_, bytes, wide)) return to_utf8(wide);

    // Otherwise character by character, each undefined one becoming U+FFFD. In double-byte code
    // pages a lead byte takes the next byte with it.
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t len = 1;
        if (info.MaxCharSize > 1 && IsDBCSLeadByteEx(code_page_, static_cast<BYTE>(bytes[i])) &&
            i + 1 < bytes.size())
            len = 2;
        if (convert(code_page_, bytes.substr(i, len), wide)) {
            out += to_utf8(wide);
        } else {
            out += kReplacement;
            // An undefined pair gives up only its lead byte: the trail may start a character.
            len = 1;
        }
        i += len;
    }
    return out;
}

const AnsiDecoder& system_ansi_decoder() {
    static const CodePageDecoder instance(GetACP());
    return instance;
}

}  // namespace orvane
