/*
 * Tests the charset helpers. charset_label picks a charset label from an optional Content-Type.
 * encoding_for_label maps a label to a canonical encoding name or to nothing. decode_text turns
 * bytes into UTF-8 under a label, and decode_body_text decodes by the Content-Type's charset. The
 * tables pin down that malformed bytes become replacement characters rather than errors, that a
 * byte order mark beats any label, and that unknown or missing labels fall back to UTF-8.
 */
#include <gtest/gtest.h>

#include "online/text_decode.h"

namespace orvane {
namespace {

// The UTF-8 bytes of U+FFFD, which every decoder here emits in place of a malformed sequence.
const std::string kReplacement = "\xEF\xBF\xBD";

// A malformed media type falls back to "utf-8" as a whole: no slash, a blank inside a token, an
// unterminated quote, or a non-ASCII or control byte anywhere, even in a later parameter. Type and
// parameter names match without regard to case, and a quoted value has its backslash escapes
// removed.
TEST(CharsetLabel, TakesTheCharsetOfAValidMediaTypeElseUtf8) {
    struct Case {
        std::optional<std::string> content_type;
        std::string label;
    };
    // Only the first charset parameter counts: "charset=gbk; charset=utf-8" gives "gbk". Empty
    // parameters between semicolons are skipped.
    const Case cases[] = {
        {std::nullopt, "utf-8"},
        {"text/yaml; charset=gbk", "gbk"},
        {"text/plain; charset=\"GBK\"", "GBK"},
        {"TEXT/PLAIN;CHARSET=Big5", "Big5"},
        {"text/plain ;\tcharset=gbk ; q=1", "gbk"},
        {"text/plain; charset=gbk; charset=utf-8", "gbk"},
        {"text/plain; format=flowed", "utf-8"},
        {"text/plain;;charset=gbk;", "gbk"},
        {"text/plain; charset=\"a\\\"b\"", "a\"b"},
        {"text/plain", "utf-8"},
        {"text/plain; charset", "utf-8"},
        {"text/plain; charset=", "utf-8"},
        {"text/plain; charset=gb k", "utf-8"},
        {"text/plain; charset=\"gbk", "utf-8"},
        {"charset=gbk", "utf-8"},
        {"text; charset=gbk", "utf-8"},
        {"text/plain; charset=gbk\x80", "utf-8"},
        {"text/plain; charset=gbk; x=\"\xE4\xB8\xAD\"", "utf-8"},
        {"text/plain; charset=gbk\x01", "utf-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(charset_label(c.content_type), c.label) << c.content_type.value_or("(none)");
}

// Labels are trimmed and matched case-insensitively, and aliases collapse onto one name: gb2312
// gives GBK, while latin1 and us-ascii both give windows-1252. "replacement" is a real result, and
// a near-miss such as "utf_8" or "gbk2" gives nullopt.
TEST(EncodingForLabel, IgnoresCaseAndWhiteSpaceAndKnowsTheStandardLabels) {
    const std::pair<const char*, const char*> known[] = {
        {" GBK\t", "GBK"},     {"gb2312", "GBK"},          {"GB18030", "gb18030"},
        {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"}, {"utf-16", "UTF-16LE"},
        {"UTF8", "UTF-8"},     {"ks_c_5601-1987", "EUC-KR"}, {"x-sjis", "Shift_JIS"},
        {"big5-hkscs", "Big5"}, {"iso-2022-kr", "replacement"},
    };
    for (auto [label, encoding] : known) EXPECT_EQ(encoding_for_label(label), encoding) << label;
    for (const char* unknown : {"", "utf-7", "x-unknown", "gbk2", "utf_8"})
        EXPECT_EQ(encoding_for_label(unknown), std::nullopt) << unknown;
}

TEST(DecodeText, DecodesByLabelWithReplacementForMalformedSequences) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
    };
    // Truncation example: under gbk, "\xD6\xD0\xFF" decodes the first pair to 中, and the 0xFF that
    // cannot start a pair yields a single replacement. A label with no encoding decodes as UTF-8,
    // so valid UTF-8 passes through unchanged.
    const Case cases[] = {
        {"gbk", "\xD6\xD0\xCE\xC4", "中文"},
        {"gb2312", "\xD6\xD0\xCE\xC4", "中文"},
        {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
        // A lone 0x80 is the euro sign in gbk and gb18030; as a second byte it is part of a pair.
        {"gbk", "a\x80" "b\x80\x80", "a€b€€"},
        {"gb18030", "\x80\xA2\xE3", "€€"},
        {"gbk", "\x81\x80", "亐"},
        {"big5", "\xA4\xA4\xA4\xE5", "中文"},
        {"shift_jis", "\x93\xFA\x96\x7B", "日本"},
        {"euc-kr", "\xC7\xD1\xB1\xB9", "한국"},
        {"windows-1252", "\x80", "€"},
        {"iso-8859-1", "caf\xE9 \x80", "café €"},
        {"windows-1251", "\xC0", "А"},
        {"koi8-r", "\xC1", "а"},
        {"iso-8859-2", "\xA3", "Ł"},
        {"iso-8859-16", "\xA4\xE0\xFE", "€àț"},
        {"utf-16be", std::string("\x4E\x2D\x00\x41", 4), "中A"},
        {"utf-16le", std::string("\x2D\x4E\x41\x00", 4), "中A"},
        {"utf-16le", std::string("\x41\x00\x00\xD8\x42\x00", 6), "A" + kReplacement + "B"},
        {"utf-16le", std::string("\x41\x00\x42", 3), "A" + kReplacement},
        {"utf-8", "a\xFF" "b", "a" + kReplacement + "b"},
        {"utf-8", "\xE4\xB8", kReplacement},
        {"gbk", "a\x81", "a" + kReplacement},
        {"gbk", "\xD6\xD0\xFF", "中" + kReplacement},
        {"no-such-charset", "\xD6\xD0", kReplacement + kReplacement},
        {"no-such-charset", "中文", "中文"},
        {"replacement", "anything", kReplacement},
        {"replacement", "", ""},
        {"x-user-defined", "a\x80", "a\xEF\x9E\x80"},
        {"gbk", "", ""},
    };
    // The label is streamed so that a failure names the case.
    for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.label), c.text) << c.label;
}

// FE FF, FF FE and EF BB BF select UTF-16BE, UTF-16LE and UTF-8 whatever the label says.
TEST(DecodeText, ByteOrderMarkOverridesTheLabelAndIsDropped) {
    EXPECT_EQ(decode_text("\xEF\xBB\xBF" "v: 1", "gbk"), "v: 1");
    EXPECT_EQ(decode_text(std::string("\xFF\xFE\x2D\x4E", 4), "utf-8"), "中");
    EXPECT_EQ(decode_text(std::string("\xFE\xFF\x4E\x2D", 4), "gbk"), "中");
    // Only one mark is taken away.
    EXPECT_EQ(decode_text("\xEF\xBB\xBF\xEF\xBB\xBF" "x", "utf-8"), "\xEF\xBB\xBFx");
}

// Each single-byte label must reach its own table rather than a shared fallback. Only "not the
// replacement and not empty" is checked, because the letter differs per table.
TEST(DecodeText, EverySingleByteEncodingIsDecodedThroughItsOwnTable) {
    // 0xE0 is a letter in every one of these; falling back to UTF-8 would give U+FFFD.
    for (const char* label :
         {"ibm866", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6",
          "iso-8859-7", "iso-8859-8", "iso-8859-8-i", "iso-8859-10", "iso-8859-13", "iso-8859-14",
          "iso-8859-15", "iso-8859-16", "koi8-r", "koi8-u", "macintosh", "windows-874",
          "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254",
          "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic"}) {
        std::string text = decode_text("\xE0", label);
        EXPECT_NE(text, kReplacement) << label;
        EXPECT_FALSE(text.empty()) << label;
    }
    EXPECT_EQ(decode_text("\xA4\xA2", "euc-jp"), "あ");
    // The escape sequences switch into a two-byte mode and back, so the bytes between them yield
    // one character.
    EXPECT_EQ(decode_text("\x1B$B$\"\x1B(B", "iso-2022-jp"), "あ");
}

TEST(DecodeBodyText, UsesTheContentTypeCharset) {
    EXPECT_EQ(decode_body_text("\xD6\xD0", std::string("text/yaml; charset=\"GBK\"")), "中");
    // Without a Content-Type, UTF-8 is used, and each of the two GBK bytes turns into its own
    // replacement.
    EXPECT_EQ(decode_body_text("\xD6\xD0", std::nullopt), kReplacement + kReplacement);
}

}  // namespace
}  // namespace orvane
