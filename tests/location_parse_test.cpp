/*
 * Tests for parsing location-service answers, either a plain-text answer with a marker or JSON
 * with region and city fields, plus the province-file reader and the Unicode White_Space trim and
 * split helpers. Each parser returns an optional `Location` and one log line; failure logs quote
 * an excerpt of at most 120 characters of the input. Tables of answers pin down marker spelling,
 * separators, invalid UTF-8, and how each failure is reported.
 */
#include <gtest/gtest.h>

#include "online/location_parse.h"
#include "util/white_space.h"

namespace orvane {
namespace {

TEST(PlainTextLocation, Answers) {
    struct Case {
        std::string body;
        std::optional<Location> location;
        std::string log;
    };
    const std::string ip = "当前 IP：1.2.3.4  ";
    // After the marker, words split on White_Space. The first word is skipped, the second is the
    // region and the third the city. A missing region is a format error; a missing city leaves it
    // empty.
    const Case cases[] = {
        {ip + "来自于：中国 广东 深圳  电信\n", Location{"广东", "深圳"}, "省份解析: svc -> 广东 / 深圳"},
        // ASCII colon in the marker, two words only: empty city, the row ends in "/ ".
        {"IP:1.2.3.4 来自于:中国 广东", Location{"广东", ""}, "省份解析: svc -> 广东 / "},
        // Ideographic spaces and tabs separate words too; a colon inside a word turns full-width.
        {"来自于：\u3000中国\t广:东\u3000深圳", Location{"广：东", "深圳"}, "省份解析: svc -> 广：东 / 深圳"},
        {ip + "来自于：中国", std::nullopt, "svc 返回格式异常: " + ip + "来自于：中国"},
        {"来自于：   ", std::nullopt, "svc 返回格式异常: 来自于：   "},
        // The excerpt shows the answer before the colon is normalised.
        {"IP: 1.2.3.4 from: CN", std::nullopt, "svc 未包含「来自于」: IP: 1.2.3.4 from: CN"},
        {"<html>500</html>", std::nullopt, "svc 未包含「来自于」: <html>500</html>"},
        {"", std::nullopt, "svc 未包含「来自于」: "},
        // Invalid bytes read as U+FFFD, in the search and in the excerpt alike.
        {"a\xFF\xFE" "b", std::nullopt, "svc 未包含「来自于」: a\uFFFD\uFFFDb"},
        {"来自于：\xFF \xC0广东", Location{"\uFFFD广东", ""}, "省份解析: svc -> \uFFFD广东 / "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = parse_plain_text_location(c.body, "svc");
        EXPECT_EQ(r.location, c.location);
        EXPECT_EQ(r.log, c.log);
    }
}

TEST(PlainTextLocation, ExcerptIsTheFirst120CharactersNeverASplitOne) {
    std::string body;
    // Each character here is three UTF-8 bytes, so 120 characters are 360 bytes. In the second
    // body, the 119 letters plus the newline already reach 120, so the excerpt stops before the
    // multibyte text.
    for (int i = 0; i < 300; ++i) body += "汉";
    auto r = parse_plain_text_location(body, "svc");
    std::string expected = "svc 未包含「来自于」: " + body.substr(0, 360);
    EXPECT_EQ(r.log, expected);
    body = std::string(119, 'a') + "\n汉字";
    EXPECT_EQ(parse_plain_text_location(body, "svc").log, "svc 未包含「来自于」: " + std::string(119, 'a') + "\n");
}

TEST(JsonLocation, Answers) {
    struct Case {
        std::string body;
        std::optional<Location> location;
        std::string log;
    };
    // Region must be a string that is not blank after trimming. A non-string city becomes empty.
    // Otherwise the value is re-serialised compactly, cut to 120 characters, and ended with "…"
    // only when cut. The 11-character prefix plus 109 letters fills 120 exactly, and the array
    // case is exactly 120, so it gets no ellipsis. Malformed input, trailing text and deep nesting
    // all give one fixed message.
    const Case cases[] = {
        {R"({"ip":"1.2.3.4","region":" 广东 ","city":"\u3000深圳\t"})", Location{"广东", "深圳"},
         "省份解析: j -> 广东 / 深圳"},
        {R"({"region":"Guangdong"})", Location{"Guangdong", ""}, "省份解析: j -> Guangdong / "},
        {R"({"region":"Guangdong","city":7})", Location{"Guangdong", ""}, "省份解析: j -> Guangdong / "},
        // No usable region: the whole value, compact, keys sorted bytewise.
        {R"({ "z": 1, "error" : true, "reason": "RateLimited", "A": [1, 2.5, null] })", std::nullopt,
         R"(j 无 region 字段: {"A":[1,2.5,null],"error":true,"reason":"RateLimited","z":1})"},
        {R"({"region":12,"city":"深圳"})", std::nullopt, R"(j 无 region 字段: {"city":"深圳","region":12})"},
        {R"({"region":null,"city":"深圳"})", std::nullopt, R"(j 无 region 字段: {"city":"深圳","region":null})"},
        {R"({"region":"  ","city":"深圳"})", std::nullopt, R"(j 无 region 字段: {"city":"深圳","region":"  "})"},
        {R"(["广东","深圳"])", std::nullopt, R"(j 无 region 字段: ["广东","深圳"])"},
        {R"("广东")", std::nullopt, R"(j 无 region 字段: "广东")"},
        // Only the first 120 characters of a long one.
        {R"({"reason":")" + std::string(200, 'r') + "\"}", std::nullopt,
         R"(j 无 region 字段: {"reason":")" + std::string(109, 'r') + "…"},
        {"[\"" + std::string(116, 'x') + "\"]", std::nullopt, "j 无 region 字段: [\"" + std::string(116, 'x') + "\"]"},
        {R"({"region":"a\"b\n"})", Location{"a\"b", ""}, "省份解析: j -> a\"b / "},
        {"<html><body>500 Internal Server Error</body></html>", std::nullopt,
         "j 解析 JSON 失败: error decoding response body"},
        {"", std::nullopt, "j 解析 JSON 失败: error decoding response body"},
        {R"({"region":"x"} trailing)", std::nullopt, "j 解析 JSON 失败: error decoding response body"},
        {std::string(100000, '['), std::nullopt, "j 解析 JSON 失败: error decoding response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 80));
        auto r = parse_json_location(c.body, "j");
        EXPECT_EQ(r.location, c.location);
        EXPECT_EQ(r.log, c.log);
    }
}

TEST(ProvinceFile, TrimBomTrim) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string bytes;
        std::optional<std::string> province;
    };
    // The text is trimmed, then one leading byte order mark is dropped, then it is trimmed again.
    // A blank result or bytes that are not UTF-8 give no province.
    const Case cases[] = {
        {bom + "广东\r\n", "广东"},
        {"  " + bom + "广东", "广东"},
        {bom + bom + " 广东 ", "广东"},
        {bom + " " + bom + "广东", bom + "广东"},  // the second mark stays after the second trim
        {bom + "\n", std::nullopt},
        {"\u3000\u00A0\t", std::nullopt},
        {"", std::nullopt},
        {std::string("\xFF\xFE\x7F\x5E\x1C\x4E", 6), std::nullopt},  // UTF-16 with its mark
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(province_from_file_text(c.bytes), c.province);
    }
}

TEST(WhiteSpace, TrimAndSplitUseTheWhiteSpaceProperty) {
    EXPECT_EQ(trim_white_space("\t\n\v\f\r \u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x y\u3000"),
              "x y");
    // Only White_Space code points are trimmed, so the byte order mark and the zero-width space
    // survive, and a lone mark is not blank.
    EXPECT_EQ(trim_white_space("\uFEFFx"), "\uFEFFx");
    EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("\u3000 \t"));
    EXPECT_FALSE(is_blank("\uFEFF"));
    // Bytes that are not UTF-8 are never taken for white space.
    EXPECT_EQ(trim_white_space("\x82\x85x"), "\x82\x85x");
    // Runs of separators, including repeated ideographic spaces, yield no empty words.
    auto words = split_white_space("  a\u3000\u3000bc\td  ");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], "a");
    EXPECT_EQ(words[1], "bc");
    EXPECT_EQ(words[2], "d");
    EXPECT_TRUE(split_white_space(" \u3000 ").empty());
}

}  // namespace
}  // namespace orvane
