/*
 * Turns an HTTP body into UTF-8 text: decode_body_text takes the charset parameter of the
 * Content-Type value, decode_text lets a byte-order mark override it, encoding_for_label maps the
 * label through kLabels to an encoding name, and decode_with decodes under that name. UTF-8,
 * replacement, x-user-defined and ISO-8859-16 are decoded by hand; every other name goes to ICU,
 * whose converter is chosen through kIcuConverters or else by the name itself. In ICU decoding
 * each bad sequence becomes U+FFFD, and when ICU cannot open or run a converter the raw bytes go
 * to to_lossy_utf8 instead.
 */
#include "online/text_decode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <cstring>
#include <memory>
#include <vector>

#include "util/utf8.h"

namespace orvane {

namespace {

// One label and the encoding name it stands for; decode_with and kIcuConverters compare that name
// exactly, so all three must spell it alike.
struct LabelEntry {
    const char* label;
    const char* encoding;
};

// The Encoding Standard's table of labels.
constexpr LabelEntry kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"}, {"l1", "windows-1252"}, {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"}, {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"}, {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"}, {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"}, {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"}, {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// The ICU converters for the encodings decoded through ICU: the first that opens is used.
struct IcuNames {
    // The encoding name as kLabels or a byte-order mark gives it, compared exactly and with case.
    const char* encoding;
    // ICU converter names tried in order; a nullptr second name means there is no fallback.
    const char* names[2];
};

// Encodings not listed are opened under their own name. GBK and gb18030 both open ICU's GB18030
// converter; Big5, Shift_JIS, EUC-KR and KOI8-U have a second name for when the first does not
// open.
constexpr IcuNames kIcuConverters[] = {
    {"UTF-16LE", {"UTF-16LE", nullptr}},
    {"UTF-16BE", {"UTF-16BE", nullptr}},
    {"GBK", {"GB18030", nullptr}},
    {"gb18030", {"GB18030", nullptr}},
    {"Big5", {"Big5-HKSCS", "Big5"}},
    {"Shift_JIS", {"windows-31j", "Shift_JIS"}},
    {"EUC-KR", {"windows-949", "EUC-KR"}},
    {"EUC-JP", {"EUC-JP", nullptr}},
    {"ISO-2022-JP", {"ISO-2022-JP", nullptr}},
    {"ISO-8859-8-I", {"ISO-8859-8", nullptr}},
    {"KOI8-U", {"KOI8-U", "ibm-1168_P100-2002"}},
};

// Vertical tab is not included, so a label padded with it is not trimmed and finds no match.
bool is_ascii_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// ORing 0x20 folds 'A'-'Z' onto 'a'-'z' for the letter test. The c != 0 check is needed because
// strchr would otherwise find the string's terminating NUL and accept a zero byte.
bool is_tchar(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Media type by RFC 9110: type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] ).
// The value of the first charset parameter, or none (also when the value is not a media type).
std::optional<std::string> parse_charset(std::string_view v) {
    auto ows = [&](std::size_t& i) {
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    };
    auto token = [&](std::size_t& i) {
        std::size_t start = i;
        while (i < v.size() && is_tchar(v[i])) ++i;
        return v.substr(start, i - start);
    };
    std::size_t i = 0;
    ows(i);
    // Type and subtype must both be non-empty tokens joined by '/': "text/html" passes, while
    // "text" or "/html" gives none.
    if (token(i).empty() || i >= v.size() || v[i] != '/') return std::nullopt;
    ++i;
    if (token(i).empty()) return std::nullopt;
    std::optional<std::string> charset;
    for (;;) {
        ows(i);
        if (i == v.size()) return charset;
        // Anything but ';' after the subtype or a parameter, as in "text/html x", makes the whole
        // value invalid.
        if (v[i] != ';') return std::nullopt;
        ++i;
        ows(i);
        // An empty parameter, as in "text/html;;charset=utf-8" or a trailing "; ", is allowed and
        // skipped.
        if (i == v.size() || v[i] == ';') continue;
        std::string_view name = token(i);
        // Parameters after the charset are still checked, so "text/html; charset=gbk; bad" gives
        // none, not gbk.
        if (name.empty() || i >= v.size() || v[i] != '=') return std::nullopt;
        ++i;
        std::string value;
        // In a quoted string a backslash takes the next byte as it is; a backslash at the very end
        // or a missing closing quote makes the whole value invalid.
        if (i < v.size() && v[i] == '"') {
            ++i;
            bool closed = false;
            while (i < v.size()) {
                char c = v[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i == v.size()) return std::nullopt;
                    c = v[i++];
                }
                value.push_back(c);
            }
            if (!closed) return std::nullopt;
        } else {
            std::string_view t = token(i);
            if (t.empty()) return std::nullopt;
            value = std::string(t);
        }
        // Only the first charset parameter counts, its name compared without case: "text/plain;
        // Charset=gbk; charset=big5" gives "gbk".
        if (!charset && iequals(name, "charset")) charset = std::move(value);
    }
}

// ICU calls this for each unassigned, illegal or irregular sequence. Writing one U+FFFD and
// clearing err lets the conversion go on, so each bad sequence costs one replacement character.
void U_EXPORT2 to_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
    static const UChar kReplacement = 0xFFFD;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

// The gbk and gb18030 decoders of the Encoding Standard read a lone 0x80 as the euro sign, where
// ICU's GB18030 table has no mapping for it.
void U_EXPORT2 to_replacement_or_euro(const void* context, UConverterToUnicodeArgs* args,
                                      const char* units, int32_t length, UConverterCallbackReason reason,
                                      UErrorCode* err) {
    // Only a one-byte sequence that is exactly 0x80 becomes the euro sign; every other bad
    // sequence still becomes U+FFFD.
    if (reason <= UCNV_IRREGULAR && length == 1 && static_cast<unsigned char>(units[0]) == 0x80) {
        static const UChar kEuro = 0x20AC;
        *err = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(args, &kEuro, 1, 0, err);
        return;
    }
    to_replacement(context, args, units, length, reason, err);
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// At most one kIcuConverters entry matches, since its encodings are distinct; an unlisted encoding
// such as windows-1252 is opened by its own name. Returns null when no name opens.
Converter open_converter(const char* encoding) {
    const IcuNames* entry = nullptr;
    for (const auto& e : kIcuConverters)
        if (std::strcmp(e.encoding, encoding) == 0) entry = &e;
    const char* first = entry ? entry->names[0] : encoding;
    const char* second = entry ? entry->names[1] : nullptr;
    for (const char* name : {first, second}) {
        if (!name) continue;
        UErrorCode err = U_ZERO_ERROR;
        Converter c(ucnv_open(name, &err));
        // U_SUCCESS also accepts warning codes, and the null check covers the converter itself.
        if (U_SUCCESS(err) && c) return c;
    }
    return nullptr;
}

std::string decode_with_icu(std::string_view bytes, const char* encoding) {
    Converter cnv = open_converter(encoding);
    if (!cnv) return to_lossy_utf8(bytes);
    UErrorCode err = U_ZERO_ERROR;
    const bool gb18030 = std::strcmp(encoding, "GBK") == 0 || std::strcmp(encoding, "gb18030") == 0;
    ucnv_setToUCallBack(cnv.get(), gb18030 ? &to_replacement_or_euro : &to_replacement, nullptr, nullptr,
                        nullptr, &err);
    // If the callback cannot be set, the bytes are not decoded with this converter at all but
    // handed to to_lossy_utf8.
    if (U_FAILURE(err)) return to_lossy_utf8(bytes);

    // Two UTF-16 units per byte plus 16 usually fits in one pass: 100 bytes get 216 units.
    std::vector<UChar> utf16(bytes.size() * 2 + 16);
    const auto src_len = static_cast<int32_t>(bytes.size());
    err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv.get(), utf16.data(), static_cast<int32_t>(utf16.size()),
                              bytes.data(), src_len, &err);
    // On overflow n holds the full length needed. The buffer grows to n + 1 and the converter's
    // state is reset before the whole input is converted again.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        utf16.resize(static_cast<std::size_t>(n) + 1);
        ucnv_resetToUnicode(cnv.get());
        err = U_ZERO_ERROR;
        n = ucnv_toUChars(cnv.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                          src_len, &err);
    }
    if (U_FAILURE(err)) return to_lossy_utf8(bytes);

    err = U_ZERO_ERROR;
    int32_t len = 0;
    // With a null buffer this pass only measures: len receives the UTF-8 length and err an
    // overflow code, which is why err is cleared before the real pass. Unpaired surrogates become
    // U+FFFD.
    u_strToUTF8WithSub(nullptr, 0, &len, utf16.data(), n, 0xFFFD, nullptr, &err);
    std::string out(static_cast<std::size_t>(len), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), len, &len, utf16.data(), n, 0xFFFD, nullptr, &err);
    return out;
}

// Has no four-byte form, so callers pass only values below 0x10000: x-user-defined reaches at most
// 0xF7FF, and the ISO-8859-16 table holds unsigned short values. 0xE9 gives C3 A9.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// ISO-8859-16 is not among ICU's converters: Latin-1 with these differences.
unsigned iso_8859_16(unsigned char c) {
    static const std::pair<unsigned char, unsigned short> kDiff[] = {
        {0xA1, 0x0104}, {0xA2, 0x0105}, {0xA3, 0x0141}, {0xA4, 0x20AC}, {0xA5, 0x201E},
        {0xA6, 0x0160}, {0xA8, 0x0161}, {0xAA, 0x0218}, {0xAC, 0x0179}, {0xAE, 0x017A},
        {0xAF, 0x017B}, {0xB2, 0x010C}, {0xB3, 0x0142}, {0xB4, 0x017D}, {0xB5, 0x201D},
        {0xB8, 0x017E}, {0xB9, 0x010D}, {0xBA, 0x0219}, {0xBC, 0x0152}, {0xBD, 0x0153},
        {0xBE, 0x0178}, {0xBF, 0x017C}, {0xC3, 0x0102}, {0xC5, 0x0106}, {0xD0, 0x0110},
        {0xD1, 0x0143}, {0xD5, 0x0150}, {0xD7, 0x015A}, {0xD8, 0x0170}, {0xDD, 0x0118},
        {0xDE, 0x021A}, {0xE3, 0x0103}, {0xE5, 0x0107}, {0xF0, 0x0111}, {0xF1, 0x0144},
        {0xF5, 0x0151}, {0xF7, 0x015B}, {0xF8, 0x0171}, {0xFD, 0x0119}, {0xFE, 0x021B},
    };
    // Linear search; any byte not listed, ASCII included, decodes to the code point of the same
    // value.
    for (const auto& [byte, cp] : kDiff)
        if (byte == c) return cp;
    return c;
}

std::string decode_with(std::string_view bytes, const std::string& encoding) {
    if (encoding == "UTF-8") return to_lossy_utf8(bytes);
    // Any non-empty input becomes a single U+FFFD, whatever its length.
    if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    if (encoding == "x-user-defined") {
        std::string out;
        out.reserve(bytes.size());
        for (char ch : bytes) {
            unsigned char c = static_cast<unsigned char>(ch);
            // 0x80 through 0xFF map to 0xF780 through 0xF7FF, so 0x80 comes out as EF 9E 80.
            append_utf8(out, c < 0x80 ? c : 0xF780u + c - 0x80u);
        }
        return out;
    }
    if (encoding == "ISO-8859-16") {
        std::string out;
        out.reserve(bytes.size());
        for (char ch : bytes) append_utf8(out, iso_8859_16(static_cast<unsigned char>(ch)));
        return out;
    }
    return decode_with_icu(bytes, encoding.c_str());
}

}  // namespace

// Any byte outside printable ASCII other than tab, such as a line break or a UTF-8 byte, makes the
// whole value unusable and gives "utf-8". The charset is returned raw; an unknown or empty one
// becomes UTF-8 only later, in decode_text.
std::string charset_label(const std::optional<std::string>& content_type) {
    const std::string utf8 = "utf-8";
    if (!content_type) return utf8;
    for (char ch : *content_type) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return utf8;
    }
    auto charset = parse_charset(*content_type);
    return charset ? *charset : utf8;
}

// Trims ASCII whitespace at both ends, then compares with every label without ASCII case: " UTF8 "
// gives "UTF-8", "latin1" gives "windows-1252", and an unlisted or empty label gives none.
std::optional<std::string> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_ws(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_ws(label.back())) label.remove_suffix(1);
    for (const auto& e : kLabels)
        if (iequals(label, e.label)) return std::string(e.encoding);
    return std::nullopt;
}

std::string decode_text(std::string_view bytes, std::string_view label) {
    // A byte-order mark outranks the label and is stripped: FF FE 41 00 under the label "latin1"
    // decodes as UTF-16LE to "A". Without a mark, an unknown label means UTF-8.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return decode_with(bytes.substr(3), "UTF-8");
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return decode_with(bytes.substr(2), "UTF-16LE");
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return decode_with(bytes.substr(2), "UTF-16BE");
    return decode_with(bytes, encoding_for_label(label).value_or("UTF-8"));
}

// A missing or malformed Content-Type, and a charset naming no known encoding, both end in UTF-8.
std::string decode_body_text(std::string_view body, const std::optional<std::string>& content_type) {
    return decode_text(body, charset_label(content_type));
}

}  // namespace orvane
