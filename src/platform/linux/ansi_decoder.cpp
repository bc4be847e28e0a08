#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/linux/iconv_decoder.h"
#include "util/utf8.h"

namespace orvane {
namespace {

bool names_utf8(const std::string& name) {
    std::string folded;
    for (char c : name)
        if (c != '-' && c != '_') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded == "utf8";
}

// The C locale's character set: nothing beyond ASCII is defined, so UTF-8 is the better guess.
bool names_ascii(const std::string& name) {
    return name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII";
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

IconvAnsiDecoder::IconvAnsiDecoder(std::string charset)
    : charset_(std::move(charset)), utf8_(names_utf8(charset_) || names_ascii(charset_)) {}

std::string IconvAnsiDecoder::decode(std::string_view bytes) const {
    if (utf8_ || bytes.empty()) return to_lossy_utf8(bytes);
    iconv_t cd = ::iconv_open("UTF-8", charset_.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return to_lossy_utf8(bytes);

    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        std::size_t r = ::iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // A byte the character set does not define, or a sequence cut off at the end.
        out += kReplacement;
        if (errno == EINVAL) break;
        ++in;
        --in_left;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    ::iconv_close(cd);
    // Whatever iconv produced is UTF-8 already; this only guards against a broken converter.
    return is_valid_utf8(out) ? out : to_lossy_utf8(out);
}

std::string environment_charset() {
    locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
    std::string name = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
    return name;
}

const AnsiDecoder& system_ansi_decoder() {
    static const IconvAnsiDecoder instance(environment_charset());
    return instance;
}

}  // namespace orvane
