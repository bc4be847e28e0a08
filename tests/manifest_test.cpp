/*
 * Tests parse_manifest, which reads an update manifest either as a JSON object with named fields
 * or as an array of two to five positional values (version, filename, size, sha256, notes). For
 * any body that breaks the rules it yields nothing. Accepted cases compare the whole Manifest,
 * with size defaulting to 0 and sha256 and notes to empty. Refused cases only check that no value
 * comes back.
 */
#include <gtest/gtest.h>

#include "online/manifest.h"

namespace orvane {
namespace {

TEST(Manifest, Accepted) {
    struct Case {
        std::string body;
        Manifest expected;
    };
    // 18446744073709551615 is the largest std::uint64_t value, and one more appears in the refused
    // list, so the size may not wrap. Unknown keys are skipped even when repeated or when their
    // nested values hold known names, and "Version" is not "version".
    const Case cases[] = {
        {R"({"version":"1.0.2","filename":"new.exe"})", {"1.0.2", "new.exe", 0, "", ""}},
        {R"({"filename":"a.exe","size":0,"version":"2"})", {"2", "a.exe", 0, "", ""}},
        {R"({"version":"1.0.2","filename":"new.exe","size":18446744073709551615,"sha256":"AB",)"
         R"("notes":"修复\n问题"})",
         {"1.0.2", "new.exe", 18446744073709551615ull, "AB", "修复\n问题"}},
        // Further keys (nested, repeated) are skipped; values are not trimmed; empty texts pass.
        {R"({"x":{"version":[1,{"size":-1}]},"version":" v1 ","x":null,"filename":"","Version":5})",
         {" v1 ", "", 0, "", ""}},
        {" \r\n\t{\"version\":\"\\u0031\",\"filename\":\"f\"} \n\r\t", {"1", "f", 0, "", ""}},
        {R"(["1.0.2","f.exe"])", {"1.0.2", "f.exe", 0, "", ""}},
        {R"(["1.0.2","f.exe",5])", {"1.0.2", "f.exe", 5, "", ""}},
        {R"(["1.0.2","f.exe",5,"ab","n"])", {"1.0.2", "f.exe", 5, "ab", "n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto m = parse_manifest(c.body);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(*m, c.expected);
    }
}

TEST(Manifest, Refused) {
    const std::string ok = R"("version":"1","filename":"f")";
    // Each body is wrong in one way only, and most are built on ok, a valid pair of required
    // fields, so a refusal comes from the part the comment names. The NUL cases pass explicit
    // lengths because constructing from a plain literal stops at the first NUL.
    const std::string cases[] = {
        "",
        " ",
        "\xEF\xBB\xBF{" + ok + "}",                          // byte-order mark
        "{" + ok + "}x",                                     // anything after the value
        "{" + ok + "}{}",                                    // a second value
        "{" + ok + "}" + std::string(1, '\0'),               // NUL after the value
        "{" + ok + "}" + std::string("\0{", 2),
        R"({"version":"1"})",                                // missing filename
        R"({"filename":"f"})",
        R"({"Version":"1","FileName":"f"})",                 // names are case-sensitive
        "{" + ok + R"(,"version":"1"})",                     // repeated field, even equal
        "{" + ok + R"(,"size":1,"size":1})",
        R"({"version":1.0,"filename":"f"})",                 // texts must be strings
        R"({"version":102,"filename":"f"})",
        "{" + ok + R"(,"notes":null})",
        "{" + ok + R"(,"sha256":null})",
        "{" + ok + R"(,"sha256":["a"]})",
        "{" + ok + R"(,"notes":{}})",
        "{" + ok + R"(,"size":-1})",                         // size: plain unsigned integer only
        "{" + ok + R"(,"size":-0})",
        "{" + ok + R"(,"size":1.0})",
        "{" + ok + R"(,"size":1e3})",
        "{" + ok + R"(,"size":18446744073709551616})",
        "{" + ok + R"(,"size":"10"})",
        "{" + ok + R"(,"size":null})",
        "{" + ok + R"(,"size":true})",
        R"(["1"])",                                          // array of fewer than two
        R"(["1","f",1,"a","n","x"])",                        // or more than five
        R"(["1","f",1,"a","n",{}])",
        R"(["1","f","1"])",
        R"(["1",null])",
        R"([])",
        R"("1.0.2")",
        "102",
        "true",
        "null",
        "{" + ok + ",}",                                     // not JSON
        "{" + ok,
        "{\"version\":\"\xFF\",\"filename\":\"f\"}",         // not UTF-8
        "{" + ok + R"(,"x":[1,}})",                          // a skipped value must be well-formed
    };
    for (const auto& body : cases) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(parse_manifest(body).has_value());
    }
}

TEST(Manifest, DeepNestingUnderAFurtherKeyIsSkipped) {
    // Twenty thousand nested arrays under an unknown key must still be skipped, leaving the later
    // fields readable, so depth alone may not make the parse fail.
    std::string deep = std::string(20000, '[') + std::string(20000, ']');
    auto m = parse_manifest(R"({"x":)" + deep + R"(,"version":"1","filename":"f"})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->version, "1");
}

}  // namespace
}  // namespace orvane
