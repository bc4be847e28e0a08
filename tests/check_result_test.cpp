/*
 * Tests that the CheckResult factory functions copy the item's identity fields and set the status
 * they are named for, and that to_json writes a result as a fixed seven-key object and a result
 * list as a JSON array.
 */
#include <gtest/gtest.h>

#include "engine/check_result.h"

namespace orvane {
namespace {

// Every case compares against these identity fields; only severity can vary, so the JSON test can
// show that severity comes from the item.
CheckItemConfig item(std::string severity = "warning") {
    CheckItemConfig i;
    i.id = "net_1";
    i.category = "本机网络";
    i.name = "网关";
    i.type = "ping";
    i.severity = std::move(severity);
    return i;
}

TEST(CheckResult, ConstructorsCopyIdentityAndSetStatus) {
    struct Case {
        CheckResult result;
        const char* status;
        bool has_details;
    };
    const Case cases[] = {
        {CheckResult::pass(item(), "ok"), "pass", false},
        {CheckResult::fail(item(), "bad"), "fail", false},
        {CheckResult::error(item(), "缺少 path 参数"), "error", false},
        {CheckResult::info(item(), "v", std::string("line1\nline2")), "info", true},
        {CheckResult::info(item(), "v", std::nullopt), "info", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.id, "net_1");
        EXPECT_EQ(c.result.category, "本机网络");
        EXPECT_EQ(c.result.name, "网关");
        EXPECT_EQ(c.result.severity, "warning");
        EXPECT_EQ(status_word(c.result.status), c.status);
        EXPECT_EQ(c.result.details.has_value(), c.has_details);
    }
}

// dump() is compared as one string, so key order, escaped quotes and line feeds, non-ASCII text
// and a null details value all must match exactly.
TEST(CheckResult, JsonHasSevenKeysInOrderAndNoType) {
    auto j = to_json(CheckResult::info(item("critical"), "a \"q\"\n中文", std::nullopt));
    EXPECT_EQ(j.dump(),
              R"({"id":"net_1","category":"本机网络","name":"网关","severity":"critical",)"
              R"("status":"info","message":"a \"q\"\n中文","details":null})");

    auto arr = to_json(std::vector<CheckResult>{CheckResult::pass(item(), "ok"),
                                                CheckResult::info(item(), "x", std::string("d"))});
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[0]["status"], "pass");
    EXPECT_EQ(arr[1]["details"], "d");
    // The item has a type, but it must not appear in the JSON.
    EXPECT_FALSE(arr[0].contains("type"));
}

}  // namespace
}  // namespace orvane
