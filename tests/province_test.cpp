/*
 * Tests how resolve_province picks a province. The ORVANE_PROVINCE environment variable comes
 * first; the configuration section and a province.txt beside the program come next. Only then are
 * geolocation services asked, in their listed order, with one pause and a second round before it
 * settles on "未知". Each test points the three services at paths of one scripted HTTPS server and
 * swaps real sleeping for a recorder. It checks the Location returned, the messages written to
 * upload.log beside the fake program path, and which requests reached the server.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "online/uploader.h"
#include "support/online_fixtures.h"
#include "support/scripted_server.h"
#include "support/test_certificates.h"

namespace orvane {
namespace {

using test::Reply;
using test::ScriptedServer;
using test::TestCertificates;
using testing::FakeEnvironment;
using testing::FakeExePath;
using testing::TempDir;
using testing::write_file;

const TestCertificates& certificates() { return test::shared_test_certificates(); }

// The messages of "upload.log", without their time stamps.
std::vector<std::string> log_messages(const TempDir& dir) {
    // Drops the first 22 characters of each line, a stamp such as "[2026-01-01 00:00:00] "
    // (brackets, 19 characters and a space). Shorter lines are kept whole.
    std::vector<std::string> out;
    std::istringstream in(testing::read_file(dir / "upload.log"));
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() >= 22 ? line.substr(22) : line);
    return out;
}

class ProvinceTest : public ::testing::Test {
protected:
    // The fake program lives in dir, so province.txt and upload.log are read and written there.
    ProvinceTest() : server(certificates().trusted_leaf()), exe(dir / "orvane") {
        context.exe = &exe;
        context.env = &env;
        // The services must trust the test certificate authority to reach the scripted HTTPS
        // server.
        context.extra_ca_file = certificates().ca_file();
        // Three services on one server, told apart only by path; "/json/" and "/json" are separate
        // routes.
        context.services = {
            {server.url("/"), "plain.test", LocationFormat::PlainText},
            {server.url("/json/"), "json1.test", LocationFormat::Json},
            {server.url("/json"), "json2.test", LocationFormat::Json},
        };
        // Pauses are recorded instead of slept, so the retry round runs at once and its delays can
        // be checked.
        context.sleeper = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    }

    // 5 is the request time-out in seconds, as the long-answer test relies on.
    Location resolve(ReportUploadConfig section = {}) { return resolve_province(section, 5, context); }

    std::vector<std::string> paths_asked() const {
        std::vector<std::string> p;
        for (const auto& r : server.requests()) p.push_back(r.target);
        return p;
    }

    TempDir dir;
    ScriptedServer server;
    FakeExePath exe;
    FakeEnvironment env;
    UploadContext context;
    std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(ProvinceTest, EnvironmentComesFirst) {
    // ASCII spaces, an ideographic space and a tab are all trimmed, leaving 广东.
    env.vars["ORVANE_PROVINCE"] = " \u3000广东\t";
    write_file(dir / "province.txt", "浙江");
    ReportUploadConfig section;
    section.province = "江苏";
    EXPECT_EQ(resolve(section), (Location{"广东", ""}));
    EXPECT_EQ(log_messages(dir), std::vector<std::string>{"省份来源: 环境变量 ORVANE_PROVINCE -> 广东"});
    // An override found locally means no service is ever contacted.
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(ProvinceTest, BlankOrUndecodableOverridesArePassedOverSilently) {
    ReportUploadConfig section;
    section.province = "  江苏 ";
    env.vars["ORVANE_PROVINCE"] = "\u3000 ";
    // A byte-order mark and a newline alone count as blank.
    write_file(dir / "province.txt", "\xEF\xBB\xBF\n");
    EXPECT_EQ(resolve(section), (Location{"江苏", ""}));
    EXPECT_EQ(log_messages(dir), std::vector<std::string>{"省份来源: 配置文件 -> 江苏"});

    // Removed so the second half reads only its own messages.
    std::filesystem::remove(dir / "upload.log");
    env.vars["ORVANE_PROVINCE"] = "\xFF";
    write_file(dir / "province.txt", std::string("\xFF\xFE\x7F\x5E\x1C\x4E", 6));  // UTF-16
    EXPECT_EQ(resolve(section), (Location{"江苏", ""}));
    EXPECT_EQ(log_messages(dir), std::vector<std::string>{"省份来源: 配置文件 -> 江苏"});
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(ProvinceTest, ProvinceFile) {
    // The byte-order mark and the CR LF line end are stripped.
    write_file(dir / "province.txt", "\xEF\xBB\xBF" "广东\r\n");
    EXPECT_EQ(resolve(), (Location{"广东", ""}));
    EXPECT_EQ(log_messages(dir), std::vector<std::string>{"省份来源: province.txt -> 广东"});
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(ProvinceTest, PlainTextServiceAnswers) {
    // The words after "来自于：" are read as country, province and city, so the second and third give
    // 广东 and 深圳.
    server.route("/", Reply::response(200, "Content-Type: text/plain; charset=gbk\r\n",
                                      "当前 IP：1.2.3.4  来自于：中国 广东 深圳 电信\n"));
    ReportUploadConfig section;
    section.province = " ";  // blank: the services are asked
    EXPECT_EQ(resolve(section), (Location{"广东", "深圳"}));
    EXPECT_EQ(log_messages(dir), std::vector<std::string>{"省份解析: plain.test -> 广东 / 深圳"});
    EXPECT_EQ(paths_asked(), std::vector<std::string>{"/"});
}

TEST_F(ProvinceTest, FailuresLeadToTheNextService) {
    // Status codes do not decide failure: the 500 and 404 bodies are still examined, and their
    // content is what gets logged as the reason.
    server.route("/", Reply::response(500, "", "<html>Internal error</html>"));
    server.route("/json/", Reply::response(404, "", R"({"error":true,"reason":"RateLimited"})"));
    // Spaces around region and city are trimmed.
    server.route("/json", Reply::response(200, "", R"({"region":" 广东 ","city":" 深圳 "})"));
    EXPECT_EQ(resolve(), (Location{"广东", "深圳"}));
    EXPECT_EQ(log_messages(dir), (std::vector<std::string>{
                                     "plain.test 未包含「来自于」: <html>Internal error</html>",
                                     R"(json1.test 无 region 字段: {"error":true,"reason":"RateLimited"})",
                                     "省份解析: json2.test -> 广东 / 深圳",
                                 }));
    // No pause when the first round succeeds.
    EXPECT_TRUE(pauses.empty());
}

TEST_F(ProvinceTest, SecondRoundAfterAPause) {
    // Round 1: one word after the marker, an HTML error page, a region that is a number.
    // Round 2: the same answers, but the first JSON service now names a region.
    server.route("/", Reply::response(200, "", "来自于：中国"));
    server.route("/json/", Reply::response(500, "", "<html>500</html>"));
    server.route("/json", Reply::response(200, "", R"({"region":12,"city":"深圳"})"));
    // The sleeper runs between rounds, so swapping the route here makes round 2 see a different
    // first JSON answer. Round 2 then stops at json1 without asking json2.
    context.sleeper = [this](std::chrono::milliseconds d) {
        pauses.push_back(d);
        server.route("/json/", Reply::response(200, "", R"({"region":"广东"})"));
    };
    EXPECT_EQ(resolve(), (Location{"广东", ""}));
    // Exactly one pause of one second between the two rounds.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
    // The logged JSON has its keys in sorted order, not in the order the server sent them.
    EXPECT_EQ(log_messages(dir), (std::vector<std::string>{
                                     "plain.test 返回格式异常: 来自于：中国",
                                     "json1.test 解析 JSON 失败: error decoding response body",
                                     R"(json2.test 无 region 字段: {"city":"深圳","region":12})",
                                     "省份解析: 第 2 轮重试",
                                     "plain.test 返回格式异常: 来自于：中国",
                                     "省份解析: json1.test -> 广东 / ",
                                 }));
}

TEST_F(ProvinceTest, LongOrForgedAnswersAreLoggedShortAndOnOneLine) {
    // Past the limit: not read on (the time-out is 5 s; the server stalls far longer).
    server.route("/", Reply::head("HTTP/1.1 200 OK").send(std::string(kLocationBodyLimit + 1, 'x')).stall());
    server.route("/json/", Reply::response(200, "", R"({"reason":")" + std::string(10000, 'r') + "\"}"));
    // A region that would start a line of its own.
    server.route("/json", Reply::response(200, "", R"({"region":"广东\n[2026-01-01 00:00:00] 上报成功: province=北京\r","city":"深圳"})"));
    // The returned region keeps its inner newline, while the trailing CR is trimmed.
    EXPECT_EQ(resolve(), (Location{"广东\n[2026-01-01 00:00:00] 上报成功: province=北京", "深圳"}));
    EXPECT_EQ(log_messages(dir), (std::vector<std::string>{
                                     "plain.test 响应过大（超过 65536 字节），已停止读取",
                                     R"(json1.test 无 region 字段: {"reason":")" + std::string(109, 'r') + "…",
                                     "省份解析: json2.test -> 广东\\n[2026-01-01 00:00:00] 上报成功: province=北京 / 深圳",
                                 }));
}

TEST_F(ProvinceTest, BodyBrokenOffIsAReadFailure) {
    // Content-Length promises 100 bytes, but the connection closes early; that is a read failure,
    // and the next service is asked.
    server.route("/", Reply::head("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n").send("来自于").close());
    server.route("/json/", Reply::response(200, "", R"({"region":"广东","city":"深圳"})"));
    EXPECT_EQ(resolve(), (Location{"广东", "深圳"}));
    auto log = log_messages(dir);
    // One failure line and one success line.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "plain.test 读取响应失败: error decoding response body");
}

TEST_F(ProvinceTest, AllRefusedGivesUnknownAfterTwoRounds) {
    // Addresses are taken before stopping, since each failure message quotes the service's URL.
    std::string a = server.url("/"), b = server.url("/json/"), c = server.url("/json");
    server.stop();
    EXPECT_EQ(resolve(), (Location{"未知", ""}));
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
    std::vector<std::string> round = {
        "plain.test 请求失败: error sending request for url (" + a + ")",
        "json1.test 请求失败: error sending request for url (" + b + ")",
        "json2.test 请求失败: error sending request for url (" + c + ")",
    };
    std::vector<std::string> expected = round;
    expected.push_back("省份解析: 第 2 轮重试");
    expected.insert(expected.end(), round.begin(), round.end());
    expected.push_back("省份解析: 2 轮全部数据源失败，上报为「未知」");
    EXPECT_EQ(log_messages(dir), expected);
}

TEST_F(ProvinceTest, UnknownProgramDirectorySkipsTheFileAndTheLog) {
    // With no program directory, province.txt cannot be read and upload.log is not written, yet
    // the services are still asked.
    FakeExePath nowhere(std::nullopt);
    context.exe = &nowhere;
    server.route("/", Reply::response(200, "", "来自于：中国 广东"));
    EXPECT_EQ(resolve(), (Location{"广东", ""}));
    EXPECT_FALSE(std::filesystem::exists(dir / "upload.log"));
}

TEST(GeolocationServices, BuiltInAddressesAreHttps) {
    const auto& s = geolocation_services();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].format, LocationFormat::PlainText);
    EXPECT_EQ(s[1].url.substr(s[1].url.size() - 6), "/json/");
    EXPECT_EQ(s[2].url.substr(s[2].url.size() - 5), "/json");
    for (const auto& svc : s) {
        EXPECT_EQ(svc.url.rfind("https://" + svc.log_name + "/", 0), 0u) << svc.url;
    }
}

}  // namespace
}  // namespace orvane
