/*
 * Tests the usage-statistics upload. Each test builds an UploadContext from fakes: an executable
 * path, environment variables, a sleeper that returns at once, and a console callback that records
 * lines under a mutex. The upload section points at a route of a ScriptedServer. upload_usage is
 * called directly for checks made in line, and spawn_usage_report_with for background runs that
 * wait_for_usage_uploads waits for. Afterwards each test checks the requests the server saw, the
 * console lines and the messages read back from upload.log in the temp dir.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "online/machine_identity.h"
#include "online/uploader.h"
#include "support/online_fixtures.h"
#include "support/scripted_server.h"

namespace orvane {
namespace {

using test::Reply;
using test::ScriptedServer;
using testing::FakeEnvironment;
using testing::FakeExePath;
using testing::TempDir;

// Drops the first 22 characters of each log line and keeps shorter lines whole, so tests compare
// only the message after a fixed-width prefix.
std::vector<std::string> log_messages(const TempDir& dir) {
    std::vector<std::string> out;
    std::istringstream in(testing::read_file(dir / "upload.log"));
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() >= 22 ? line.substr(22) : line);
    return out;
}

// One call of the console callback: whether it reported success, and its line.
struct ConsoleLine {
    bool success;
    std::string text;
    bool operator==(const ConsoleLine&) const = default;
};

class UsageUploadTest : public ::testing::Test {
protected:
    // exe is built from dir, which works only because dir is declared before exe and so is
    // initialised first.
    UsageUploadTest() : exe(dir / "orvane") {
        // The province comes from ORVANE_PROVINCE here; a test that erases it exercises the
        // fallback to "未知".
        env.vars = {{"ORVANE_PROVINCE", "广东"}, {"COMPUTERNAME", "PC-01"}, {"USERNAME", "student"}};
        context.exe = &exe;
        context.env = &env;
        context.services = {};  // no lookup may leave the machine
        // Any wait the upload asks for returns at once, so retry rounds cost no time.
        context.sleeper = [](std::chrono::milliseconds) {};
        // The background uploads of the spawn test may call this from other threads, hence the
        // lock.
        context.console = [this](bool ok, const std::string& line) {
            std::lock_guard lock(mutex);
            console.push_back({ok, line});
        };
        section.enabled = true;
        section.url = server.url("/usage");
    }

    TempDir dir;
    ScriptedServer server;
    FakeExePath exe;
    FakeEnvironment env;
    UploadContext context;
    ReportUploadConfig section;
    std::mutex mutex;
    std::vector<ConsoleLine> console;
};

// A 204 reply counts as success. The JSON body has its keys in sorted order with an empty city.
// The version's quotes are escaped in the body but written as they stand in the log.
TEST_F(UsageUploadTest, PostsTheSortedRecordAndLogsSuccess) {
    server.route("/usage", Reply::response(204));
    upload_usage(section, "2024.1 \"测试\"", context);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    ASSERT_NE(requests[0].header("Content-Type"), nullptr);
    EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"city":"","machine_id":"797efc9006631639","province":"广东",)"
                                R"("tool_version":"2024.1 \"测试\""})");
    EXPECT_EQ(console, (std::vector<ConsoleLine>{{true, "[upload] 使用统计上报成功，省份: 广东"}}));
    EXPECT_EQ(log_messages(dir), (std::vector<std::string>{
                                     "省份来源: 环境变量 ORVANE_PROVINCE -> 广东",
                                     "上报成功: province=广东, tool_version=2024.1 \"测试\", url=" + section.url,
                                 }));
}

// Leading spaces and the trailing tab are trimmed before parsing, and the inner space is sent
// percent-encoded, so the request reaches the route "/usage%20log".
TEST_F(UsageUploadTest, AddressIsParsedAsBrowsersDoAndLoggedAsStored) {
    server.route("/usage%20log", Reply::response(204));
    section.url = "  " + server.url("/usage log") + "\t";
    upload_usage(section, "1.0", context);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/usage%20log");
    EXPECT_EQ(console, (std::vector<ConsoleLine>{{true, "[upload] 使用统计上报成功，省份: 广东"}}));
    // The stored address is logged as it stands, its tab written so the entry stays one line.
    EXPECT_EQ(log_messages(dir).back(), "上报成功: province=广东, tool_version=1.0, url=  " + server.url("/usage log") + "\\t");
}

// Each case arranges one failure, uploads, and expects the same failure text on the console (with
// its prefix) and as the second log line (with version and stored url). Changes to section carry
// over to later cases, so the 1 s time-out stays set for "not an address".
TEST_F(UsageUploadTest, Failures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<std::string()> failure;
    };
    const Case cases[] = {
        {"status 500",
         [&] { server.route("/usage", Reply::response(500, "", "server exploded")); },
         [] { return std::string("统计服务端返回 HTTP 500 Internal Server Error"); }},
        {"unknown status",
         [&] { server.route("/usage", Reply::response(599)); },
         [] { return std::string("统计服务端返回 HTTP 599 <unknown status code>"); }},
        {"time-out",
         [&] {
             // A stalled reply with a 1 s time-out makes the request fail instead of hanging.
             section.timeout_seconds = 1;
             server.route("/usage", Reply().stall());
         },
         [&] { return "请求统计服务端失败: error sending request for url (" + section.url + ")"; }},
        {"not an address",
         [&] { section.url = "usage server"; },
         [] { return std::string("请求统计服务端失败: builder error"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check of exactly two log lines needs a fresh log and console for each case.
        std::filesystem::remove(dir / "upload.log");
        console.clear();
        c.arrange();
        upload_usage(section, "1.0", context);
        std::string failure = c.failure();
        EXPECT_EQ(console, (std::vector<ConsoleLine>{{false, "[upload] 使用统计上报失败: " + failure}}));
        auto log = log_messages(dir);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1], "上报失败: " + failure + " (tool_version=1.0, url=" + section.url + ")");
    }
}

TEST_F(UsageUploadTest, RefusedConnection) {
    std::string url = section.url;
    // With the server stopped, the refused connection is reported with the same "error sending
    // request" text as a time-out.
    server.stop();
    upload_usage(section, "1.0", context);
    EXPECT_EQ(console, (std::vector<ConsoleLine>{
                           {false, "[upload] 使用统计上报失败: 请求统计服务端失败: error sending request for url (" +
                                       url + ")"}}));
}

// With no province variable and no services, province lookup fails in both rounds (the log shows
// the retry of round 2), yet the record is still sent with "未知".
TEST_F(UsageUploadTest, NoProvinceAnywhereStillUploadsUnknown) {
    env.vars.erase("ORVANE_PROVINCE");
    server.route("/usage", Reply::response(200, "", "ok"));
    upload_usage(section, "1.0", context);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"city":"","machine_id":"797efc9006631639","province":"未知","tool_version":"1.0"})");
    EXPECT_EQ(log_messages(dir), (std::vector<std::string>{
                                     "省份解析: 第 2 轮重试",
                                     "省份解析: 2 轮全部数据源失败，上报为「未知」",
                                     "上报成功: province=未知, tool_version=1.0, url=" + section.url,
                                 }));
}

TEST_F(UsageUploadTest, SpawnRunsInTheBackgroundAndCanBeWaitedFor) {
    // The 300 ms pause keeps both spawned uploads in flight at once; each upload writes two log
    // lines, giving four.
    server.route("/usage", Reply().pause(std::chrono::milliseconds(300)).send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    spawn_usage_report_with(section, "2024.1", context);
    spawn_usage_report_with(section, "2024.2", context);
    ASSERT_TRUE(wait_for_usage_uploads(std::chrono::seconds(30)));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(console.size(), 2u);
    EXPECT_EQ(log_messages(dir).size(), 4u);
}

// A disabled section and blank addresses start nothing: no connection, no console line, not even a
// log file. The blanks are empty, ASCII whitespace, and an ideographic space with a no-break
// space.
TEST_F(UsageUploadTest, GateLetsNothingThroughWhenDisabledOrBlank) {
    ReportUploadConfig off = section;
    off.enabled = false;
    spawn_usage_report_with(off, "1.0", context);
    for (const char* blank : {"", " \t", "\u3000\u00A0"}) {
        ReportUploadConfig s = section;
        s.url = blank;
        spawn_usage_report_with(s, "1.0", context);
    }
    ASSERT_TRUE(wait_for_usage_uploads(std::chrono::seconds(30)));
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(console.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "upload.log"));
}

// spawn_usage_report must convert to a std::function that takes the config and version. A default
// config is disabled, so nothing runs and a zero-length wait succeeds.
TEST(SpawnUsageReport, FitsTheScansCallback) {
    std::function<void(ReportUploadConfig, std::string)> spawn = spawn_usage_report;
    spawn(ReportUploadConfig{}, "1.0");  // disabled: returns at once, nothing started
    EXPECT_TRUE(wait_for_usage_uploads(std::chrono::milliseconds(0)));
}

// With no console callback, success goes to stdout and failure to stderr, each as one line ending
// in a newline.
TEST_F(UsageUploadTest, DefaultConsoleWritesOneLine) {
    context.console = nullptr;
    server.route("/usage", Reply::response(204));
    ::testing::internal::CaptureStdout();
    upload_usage(section, "1.0", context);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[upload] 使用统计上报成功，省份: 广东\n");
    server.route("/usage", Reply::response(404));
    ::testing::internal::CaptureStderr();
    upload_usage(section, "1.0", context);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[upload] 使用统计上报失败: 统计服务端返回 HTTP 404 Not Found\n");
}

}  // namespace
}  // namespace orvane
