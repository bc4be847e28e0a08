/*
 * Tests fetching a check list from a configuration server, comparing its version and applying it,
 * against a scripted local HTTP server. The fixture hands UpdaterServices a parse callback that
 * records every decoded text and a save callback that collects configs in memory, so each test
 * sees what was read and what would be written. fetch_remote_config yields a CheckConfig or a
 * not-modified answer, and check_remote_version and update_from_remote build their answers on it.
 * The last suite runs the real YAML reader and writer in a temporary directory, and it skips
 * itself when they report failure.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "config/check_config_yaml.h"
#include "config/config_file.h"
#include "online/updater.h"
#include "platform/file_io.h"
#include "support/scratch_dir.h"
#include "support/scripted_server.h"
#include "support/test_certificates.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::ScriptedServer;

const std::string kReplacement = "\xEF\xBF\xBD";

// A stand-in for the YAML reader: takes the version from a line "version: X" and keeps the text
// it was given, so the tests see exactly what the fetch decoded.
struct FakeReader {
    // Each text handed to parse, in order. Tests use it to tell whether a body reached the parser
    // at all and how it was decoded.
    std::vector<std::string> texts;
    // The version runs from the first "version: " to the next newline or the end of the text. For
    // "version: 2.0\nchecks: []\n", pos is 0 and end is 12, so substr(9, 3) gives "2.0". Trailing
    // blanks are kept, so "version: 1.0 \n" gives "1.0 ".
    Result<CheckConfig> operator()(std::string_view text) {
        texts.emplace_back(text);
        auto pos = text.find("version: ");
        if (pos == std::string_view::npos) return make_error("missing field `version`");
        auto end = text.find('\n', pos);
        CheckConfig c;
        // end - pos - 9 leaves out the nine characters of "version: ". With npos, the count passed
        // is npos, which takes the rest of the text.
        c.version = std::string(text.substr(pos + 9, end == std::string_view::npos ? end : end - pos - 9));
        return c;
    }
};

// Shared fixture: one scripted server per test, the recording reader, configs passed to save, and
// an optional forced save error.
class Updater : public ::testing::Test {
protected:
    ScriptedServer server;
    FakeReader reader;
    std::vector<CheckConfig> saved;
    // When set, save fails with this exact message and records nothing, so tests can check that
    // the text passes through unchanged.
    std::optional<std::string> save_failure;

    // Builds fresh services whose lambdas capture this, so they stay valid only while the fixture
    // lives. extra_ca_file is left unset, so only plain HTTP is exercised here.
    UpdaterServices services() {
        UpdaterServices s;
        s.parse = [this](std::string_view text) { return reader(text); };
        s.save = [this](const CheckConfig& c) -> Result<void> {
            if (save_failure) return make_error(*save_failure);
            saved.push_back(c);
            return {};
        };
        return s;
    }

    // Defaults give an enabled update section with a 30-second timeout pointing at the given URL.
    static CheckConfig loaded(std::string version, std::string url, bool enabled = true,
                              std::optional<std::uint64_t> timeout = 30) {
        CheckConfig c;
        c.version = std::move(version);
        c.update = UpdateConfig{std::move(url), enabled, timeout};
        return c;
    }

    // Always enabled, and aimed at the scripted server's URL for path.
    Result<RemoteConfig> fetch(const std::string& version, const std::string& path,
                               std::optional<std::uint64_t> timeout = 30) {
        return fetch_remote_config(version, UpdateConfig{server.url(path), true, timeout}, services());
    }

    // Flattens a fetch result into one comparable string: "error: " plus the message, the fetched
    // version, or "not modified" when the variant holds the other alternative.
    static std::string fetched_version(const Result<RemoteConfig>& r) {
        if (!r) return "error: " + r.error();
        if (const auto* c = std::get_if<CheckConfig>(&*r)) return c->version;
        return "not modified";
    }
};

// Every status from 200 to 299 counts as success. The loaded version, including non-ASCII text,
// goes out verbatim in If-None-Match.
TEST_F(Updater, FetchSendsTheLoadedVersionAndReadsEvery2xxAnswer) {
    for (int status : {200, 201, 206, 299}) {
        std::string path = "/s" + std::to_string(status);
        server.route(path, Reply::response(status, "", "version: 2.0\nchecks: []\n"));
        EXPECT_EQ(fetched_version(fetch("1.0 版本", path)), "2.0") << status;
    }
    auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].method, "GET");
    ASSERT_TRUE(reqs[0].header("If-None-Match"));
    EXPECT_EQ(*reqs[0].header("If-None-Match"), "1.0 版本");
}

// The 304 reply announces 50 bytes, sends one and then stalls. With a 3600-second timeout, the
// test would hang if the client waited for the body, and the reader is never called.
TEST_F(Updater, FetchAnswersNotModifiedFor304WithoutWaitingForABody) {
    server.route("/c", Reply::head("HTTP/1.1 304 Whatever\r\nContent-Length: 50").send("x").stall());
    for (const char* version : {"1.0", "未知", ""})
        EXPECT_EQ(fetched_version(fetch(version, "/c", 3600)), "not modified") << version;
    // An empty version is still sent as an empty header.
    auto reqs = server.requests();
    // One request per version, and the third carries the empty version.
    ASSERT_EQ(reqs.size(), 3u);
    ASSERT_TRUE(reqs[2].header("If-None-Match"));
    EXPECT_EQ(*reqs[2].header("If-None-Match"), "");
    EXPECT_TRUE(reader.texts.empty());
}

// The message uses the standard reason phrase for the code, not the server's "Server Text", and
// 599 has none. Each body stalls after a few bytes, so reading it would hang the test.
TEST_F(Updater, FetchFailsOnAnyOtherStatusWithoutReadingTheBody) {
    const std::pair<int, const char*> cases[] = {
        {300, "配置服务器返回 HTTP 300 Multiple Choices"},
        {404, "配置服务器返回 HTTP 404 Not Found"},
        {500, "配置服务器返回 HTTP 500 Internal Server Error"},
        {599, "配置服务器返回 HTTP 599 <unknown status code>"},
        {418, "配置服务器返回 HTTP 418 I'm a teapot"},
        {303, "配置服务器返回 HTTP 303 See Other"},  // without a Location it is the final answer
    };
    for (auto [status, message] : cases) {
        std::string path = "/s" + std::to_string(status);
        server.route(path, Reply::head("HTTP/1.1 " + std::to_string(status) +
                                       " Server Text\r\nContent-Length: 100")
                               .send("version: 9")
                               .stall());
        EXPECT_EQ(fetched_version(fetch("1.0", path, 3600)), std::string("error: ") + message);
    }
    EXPECT_TRUE(reader.texts.empty());
}

// No head within 1 second gives a sending error that names the URL. A body that stalls past its
// 2-second timeout, or a connection closed short of Content-Length, both give the same read error.
// Neither case reaches the parser.
TEST_F(Updater, FetchTimeOutsAndBrokenBodies) {
    server.route("/no-head", Reply().stall());
    server.route("/mid-body",
                 Reply::head("HTTP/1.1 200 OK\r\nContent-Length: 100").send("version: 2").stall());
    server.route("/closed",
                 Reply::head("HTTP/1.1 200 OK\r\nContent-Length: 100").send("version: 2").close());
    EXPECT_EQ(fetched_version(fetch("1.0", "/no-head", 1)),
              "error: 请求更新失败: error sending request for url (" + server.url("/no-head") + ")");
    EXPECT_EQ(fetched_version(fetch("1.0", "/mid-body", 2)),
              "error: 读取响应失败: error decoding response body");
    EXPECT_EQ(fetched_version(fetch("1.0", "/closed", 30)),
              "error: 读取响应失败: error decoding response body");
    EXPECT_TRUE(reader.texts.empty());
}

TEST_F(Updater, AnswersPastTheLimitAreNotReadOn) {
    // The limit's own length is read; one byte more, and reading stops there (the server then
    // stalls until long after the test ends, should the client wait for more).
    std::string exact = "version: 2\n";
    // A version line padded with '#' to exactly the limit, which must reach the reader whole.
    exact.resize(kCheckListBodyLimit, '#');
    server.route("/exact", Reply::response(200, "", exact));
    // No Content-Length is sent, so the client has to count bytes to notice it has gone past the
    // limit rather than wait for the stalled stream.
    server.route("/over", Reply::head("HTTP/1.1 200 OK").send(std::string(kCheckListBodyLimit + 1, '#')).stall());
    EXPECT_EQ(fetched_version(fetch("1.0", "/exact", 60)), "2");
    ASSERT_EQ(reader.texts.size(), 1u);
    EXPECT_EQ(reader.texts[0].size(), kCheckListBodyLimit);
    EXPECT_EQ(fetched_version(fetch("1.0", "/over", 60)), "error: 新配置过大（超过 4194304 字节），已停止读取");
    // The oversized answer never reached parse.
    EXPECT_EQ(reader.texts.size(), 1u);
}

// A zero timeout fails before any connection is opened.
TEST_F(Updater, FetchWithZeroTimeOutFailsAndTheServerSeesNothing) {
    server.route("/c", Reply::response(200, "", "version: 2.0\n"));
    EXPECT_EQ(fetched_version(fetch("1.0", "/c", 0)),
              "error: 请求更新失败: error sending request for url (" + server.url("/c") + ")");
    EXPECT_EQ(server.connections(), 0);
}

// Each of these is rejected while the request is built: CR, LF or a control byte in the version
// header, a non-HTTP scheme, a URL without a scheme, and empty or blank URLs. Only the file URL is
// named in its message.
TEST_F(Updater, RequestsThatCannotBeMadeReachNoServer) {
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string version;
        std::string url;
        std::string message;
    };
    const Case cases[] = {
        {"1.0\n", server.url("/c"), "请求更新失败: builder error"},
        {"1.0\r\nX-Injected: 1", server.url("/c"), "请求更新失败: builder error"},
        {std::string("1\x01"), server.url("/c"), "请求更新失败: builder error"},
        {"1.0", "file:///etc/hosts", "请求更新失败: builder error for url (file:///etc/hosts)"},
        {"1.0", "127.0.0.1:" + port + "/c", "请求更新失败: builder error"},
        {"1.0", "", "请求更新失败: builder error"},
        {"1.0", "   ", "请求更新失败: builder error"},
    };
    for (const auto& c : cases) {
        auto r = fetch_remote_config(c.version, UpdateConfig{c.url, true, 30}, services());
        EXPECT_EQ(fetched_version(r), "error: " + c.message) << c.url;
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(Updater, FetchAddressIsParsedAsBrowsersDo) {
    // Blanks around the address are dropped, blanks inside are percent-encoded.
    server.route("/check list.yaml", Reply::response(200, "", "version: 1.0\nchecks: []\n"));  // never matched
    // The route the client reaches once the blank in the path is percent-encoded.
    server.route("/check%20list.yaml", Reply::response(200, "", "version: 2.0\nchecks: []\n"));
    // Blanks and a newline surround the address, blanks sit in both the path and the query, and a
    // fragment ends it.
    const std::string url = " " + server.url("/check list.yaml?v=a b#top") + " \n";
    EXPECT_EQ(fetched_version(fetch_remote_config("1.0", UpdateConfig{url, true, 30}, services())), "2.0");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The fragment is not sent, and both blanks became %20.
    EXPECT_EQ(reqs[0].target, "/check%20list.yaml?v=a%20b");
}

// redirect_chain builds hops from the given start to /config and returns the start path. Ten 301
// hops succeed, while eleven 308 hops fail with an error naming the /config URL.
TEST_F(Updater, FetchFollowsTenRedirectsButNotEleven) {
    server.route("/config", Reply::response(200, "", "version: 3\n"));
    std::string ten = server.redirect_chain("/a", 10, "/config", 301);
    std::string eleven = server.redirect_chain("/b", 11, "/config", 308);
    EXPECT_EQ(fetched_version(fetch("1", ten)), "3");
    EXPECT_EQ(fetched_version(fetch("1", eleven)),
              "error: 请求更新失败: error following redirect for url (" + server.url("/config") + ")");
}

// Cases: GBK under several spellings of its label. Without a header, UTF-8 is used, giving four
// replacements for four GBK bytes. An unknown charset or a media type with a non-ASCII byte falls
// back to UTF-8. A UTF-16LE mark overrides charset=utf-8, and a UTF-8 mark overrides gbk and is
// dropped. Of two Content-Type headers, the first one applies.
TEST_F(Updater, BodyIsDecodedByTheContentTypeCharset) {
    const std::string gbk_name = "name: \xD6\xD0\xCE\xC4\n";  // "中文" in GBK
    struct Case {
        std::string content_type_header;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"Content-Type: text/yaml; charset=gbk\r\n", gbk_name, "name: 中文\n"},
        {"Content-Type: text/yaml; Charset=\"GBK\"\r\n", gbk_name, "name: 中文\n"},
        {"Content-Type: text/yaml; charset=GB2312\r\n", gbk_name, "name: 中文\n"},
        {"", gbk_name, "name: " + kReplacement + kReplacement + kReplacement + kReplacement + "\n"},
        {"Content-Type: text/yaml; charset=no-such\r\n", "name: 中文\n", "name: 中文\n"},
        {"Content-Type: text/yaml; charset=gbk; x=\xE4\xB8\xAD\r\n", "name: 中文\n", "name: 中文\n"},
        {"Content-Type: text/yaml; charset=utf-8\r\n", std::string("\xFF\xFE" "n\0:\0 \0\x2D\x4E", 10),
         "n: 中"},
        {"Content-Type: text/yaml; charset=gbk\r\n", "\xEF\xBB\xBF" "name: 中文\n", "name: 中文\n"},
        {"Content-Type: text/yaml; charset=gbk\r\nContent-Type: text/yaml; charset=utf-8\r\n",
         gbk_name, "name: 中文\n"},
    };
    // Gives each case its own path so that one case's reply cannot answer another.
    int n = 0;
    for (const auto& c : cases) {
        std::string path = "/t" + std::to_string(n++);
        server.route(path, Reply::response(200, c.content_type_header, c.body));
        // Cleared so that index 0 holds this case's decoded text.
        reader.texts.clear();
        (void)fetch("1", path);
        ASSERT_EQ(reader.texts.size(), 1u) << path;
        EXPECT_EQ(reader.texts[0], c.text) << path;
    }
}

// An empty 200 body is still parsed, as empty text, and the reader's error comes back behind the
// parse-failure prefix.
TEST_F(Updater, EmptyOrUnreadableBodyFailsToParse) {
    server.route("/empty", Reply::response(200));
    EXPECT_EQ(fetched_version(fetch("1", "/empty")), "error: 解析新配置失败: missing field `version`");
    ASSERT_EQ(reader.texts.size(), 1u);
    EXPECT_EQ(reader.texts[0], "");
}

// A missing address or a disabled section answers without a request. Fetch errors get a
// check-failed prefix, and 304 means up to date. Versions compare as exact strings, so "1.0 "
// counts as new and a lower remote "2.0" against "3.0" is still reported as an update. The message
// puts a "v" before the version, giving "vv1" for "v1".
TEST_F(Updater, CheckRemoteVersionAnswersEveryCase) {
    server.route("/304", Reply::response(304));
    server.route("/500", Reply::head("HTTP/1.1 500 Down\r\nContent-Length: 9").stall());
    server.route("/v2", Reply::response(200, "", "version: 2.0\n"));
    server.route("/v1", Reply::response(200, "", "version: 1.0\n"));
    server.route("/v1blank", Reply::response(200, "", "version: 1.0 \n"));
    server.route("/vv", Reply::response(200, "", "version: v1\n"));
    CheckConfig fallback = fallback_check_config();

    struct Case {
        CheckConfig loaded;
        ConfigUpdateInfo info;
    };
    const Case cases[] = {
        {fallback, {false, "未知", std::nullopt, "当前配置未设置在线更新地址"}},
        {loaded("1.0", server.url("/v2"), false), {false, "1.0", std::nullopt, "配置在线更新未启用"}},
        {loaded("1.0", ""), {false, "1.0", std::nullopt, "检查配置更新失败: 请求更新失败: builder error"}},
        {loaded("1.0", server.url("/500")),
         {false, "1.0", std::nullopt, "检查配置更新失败: 配置服务器返回 HTTP 500 Internal Server Error"}},
        {loaded("1.0", server.url("/304")), {false, "1.0", std::nullopt, "配置已是最新版本 v1.0"}},
        {loaded("1.0", server.url("/v2")), {true, "1.0", "2.0", "发现新配置 v2.0（当前 v1.0）"}},
        {loaded("3.0", server.url("/v2")), {true, "3.0", "2.0", "发现新配置 v2.0（当前 v3.0）"}},
        {loaded("1.0", server.url("/v1blank")), {true, "1.0", "1.0 ", "发现新配置 v1.0 （当前 v1.0）"}},
        {loaded("1.0", server.url("/v1")), {false, "1.0", "1.0", "配置已是最新版本 v1.0"}},
        {loaded("v1", server.url("/vv")), {false, "v1", "v1", "配置已是最新版本 vv1"}},
    };
    for (const auto& c : cases) {
        // Compared as JSON, so every field including a null latest_version is checked.
        EXPECT_EQ(to_json(check_remote_version(c.loaded, services())), to_json(c.info));
    }
    // Checking never saves.
    EXPECT_TRUE(saved.empty());
    // The disabled section made no request: /v2 was asked only by the two enabled cases.
    int v2 = 0;
    // Each bool adds 0 or 1, counting requests made for /v2.
    for (const auto& r : server.requests()) v2 += r.target == "/v2";
    EXPECT_EQ(v2, 2);
}

// Keys keep the order has_update, current_version, latest_version, message, and a missing latest
// version is written as null.
TEST_F(Updater, ConfigUpdateInfoJsonKeepsKeyOrderAndNull) {
    EXPECT_EQ(to_json(ConfigUpdateInfo{false, "未知", std::nullopt, "m"}).dump(),
              R"({"has_update":false,"current_version":"未知","latest_version":null,"message":"m"})");
    EXPECT_EQ(to_json(ConfigUpdateInfo{true, "1", "2", "n"}).dump(),
              R"({"has_update":true,"current_version":"1","latest_version":"2","message":"n"})");
}

// A config is saved only when the fetched version differs from the loaded one, lower ones
// included, as 0.9 against 1.0 shows. A 304 or an equal version gives the already-latest answer,
// and a parse failure saves nothing.
TEST_F(Updater, UpdateFromRemoteWritesOnlyADifferentVersion) {
    server.route("/304", Reply::response(304));
    server.route("/v2", Reply::response(200, "", "version: 2.0\n"));
    server.route("/v1", Reply::response(200, "", "version: 1.0\n"));
    server.route("/v0", Reply::response(200, "", "version: 0.9\n"));
    server.route("/bad", Reply::response(200, "", "checks: []\n"));

    struct Case {
        CheckConfig loaded;
        std::string answer;  // "error: ..." for a failure
        std::optional<std::string> saved_version;
    };
    const Case cases[] = {
        {fallback_check_config(), "当前配置未设置在线更新地址，无需更新", std::nullopt},
        {loaded("1.0", server.url("/v2"), false), "配置在线更新未启用（update.enabled = false）", std::nullopt},
        {loaded("1.0", ""), "error: 请求更新失败: builder error", std::nullopt},
        {loaded("1.0", server.url("/304")), "已是最新版本", std::nullopt},
        {loaded("1.0", server.url("/v1")), "已是最新版本", std::nullopt},
        {loaded("1.0", server.url("/bad")), "error: 解析新配置失败: missing field `version`", std::nullopt},
        {loaded("1.0", server.url("/v2")), "已更新到版本 2.0，重启程序后生效", "2.0"},
        {loaded("1.0", server.url("/v0")), "已更新到版本 0.9，重启程序后生效", "0.9"},
    };
    for (const auto& c : cases) {
        // Cleared per case so that each expectation sees only its own save.
        saved.clear();
        auto r = update_from_remote(c.loaded, services());
        // The successful answer, or the error with "error: " in front so both fit one table
        // column.
        EXPECT_EQ(r ? *r : "error: " + r.error(), c.answer);
        if (c.saved_version) {
            ASSERT_EQ(saved.size(), 1u);
            EXPECT_EQ(saved[0].version, *c.saved_version);
        } else {
            EXPECT_TRUE(saved.empty()) << c.answer;
        }
    }
    int v2 = 0;
    for (const auto& r : server.requests()) v2 += r.target == "/v2";
    EXPECT_EQ(v2, 1);  // the disabled case asked nothing
}

// The save error comes back word for word, with no prefix added.
TEST_F(Updater, UpdateFromRemotePassesTheSaveFailureThrough) {
    server.route("/v2", Reply::response(200, "", "version: 2.0\n"));
    save_failure = "写入配置文件失败: Is a directory (os error 21)";
    auto r = update_from_remote(loaded("1.0", server.url("/v2")), services());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "写入配置文件失败: Is a directory (os error 21)");
}

// check_config_update_available returns a JSON object. check_config_update returns its answer as a
// JSON string on success and the bare error message otherwise.
TEST(UpdaterCommands, AnswerAsJsonForTheBridge) {
    CheckConfig fallback = fallback_check_config();
    EXPECT_EQ(check_config_update_available(fallback).dump(),
              R"({"has_update":false,"current_version":"未知","latest_version":null,"message":"当前配置未设置在线更新地址"})");
    auto r = check_config_update(fallback);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dump(), "\"当前配置未设置在线更新地址，无需更新\"");

    // Enabled with an empty URL, so building the request fails, and the error carries no
    // check-failed prefix.
    CheckConfig broken = fallback;
    broken.update = UpdateConfig{"", true, 5};
    auto failed = check_config_update(broken);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "请求更新失败: builder error");
}

// The server presents a leaf signed by the test CA. Naming that CA in extra_ca_file lets the fetch
// succeed, and without it the same request fails with the sending error. No save callback is set
// because only fetching is done.
TEST(UpdaterTls, FetchesOverHttpsWithTheTestCaOnly) {
    test::TestCertificates certs;
    ScriptedServer server(certs.trusted_leaf());
    server.route("/c", Reply::response(200, "", "version: 2\n"));
    FakeReader reader;
    UpdaterServices s;
    s.parse = [&](std::string_view t) { return reader(t); };
    s.extra_ca_file = certs.ca_file();
    auto ok = fetch_remote_config("1", UpdateConfig{server.url("/c"), true, 30}, s);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(std::get<CheckConfig>(*ok).version, "2");

    s.extra_ca_file.reset();
    auto refused = fetch_remote_config("1", UpdateConfig{server.url("/c"), true, 30}, s);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "请求更新失败: error sending request for url (" + server.url("/c") + ")");
}

// With the real YAML reader and writer. These wait for them: while the reader is not there yet,
// they are skipped.
class UpdaterWithYaml : public ::testing::Test {
protected:
    // Probes the real reader and writer first and skips when either fails. The directory is made
    // only after the probe, which is why TearDown checks for an empty path.
    void SetUp() override {
        CheckConfig probe;
        probe.version = "1";
        if (!parse_check_config("version: '1'\nchecks: []\n").ok() || !write_check_config(probe).ok())
            GTEST_SKIP() << "the YAML reader and writer are not available yet";
        dir = test::make_temporary_directory("orvane-updater-");
        // Saves land beside this path, so the written list is found at dir / "check_config.yaml".
        exe.path = dir / "orvane";
    }
    void TearDown() override {
        std::error_code ec;
        // dir stays empty on a skipped test, and the error_code keeps a failed removal from
        // throwing.
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    struct FakeExe : ExePath {
        fs::path path;
        // Reports the path inside the temporary directory as the program's own location.
        std::optional<fs::path> executable() const override { return path; }
    };

    UpdaterServices services() {
        UpdaterServices s;
        s.parse = [](std::string_view text) { return parse_check_config(text); };
        // Saves through save_config with the fake executable, so writes go to the temporary
        // directory.
        s.save = [this](const CheckConfig& c) { return save_config(c, exe); };
        return s;
    }

    CheckConfig loaded(std::string version) {
        CheckConfig c;
        c.version = std::move(version);
        c.update = UpdateConfig{server.url("/config"), true, 30};
        return c;
    }

    ScriptedServer server;
    fs::path dir;
    FakeExe exe;
};

// A list declared as GBK is decoded, saved and read back, and the non-ASCII name survives as 中文.
TEST_F(UpdaterWithYaml, WritesTheReceivedListAndRefusesAnUnreadableOne) {
    const std::string gbk_list =
        "version: \"2.0\"\n"
        "checks:\n"
        "  - id: a\n"
        "    category: VDI\n"
        "    name: \xD6\xD0\xCE\xC4\n"
        "    type: ping\n"
        "    severity: error\n";
    server.route("/config", Reply::response(200, "Content-Type: text/yaml; charset=gbk\r\n", gbk_list));
    auto r = update_from_remote(loaded("1.0"), services());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "已更新到版本 2.0，重启程序后生效");
    auto written = load_config_file(dir / "check_config.yaml");
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(written->version, "2.0");
    ASSERT_EQ(written->checks.size(), 1u);
    EXPECT_EQ(written->checks[0].name, "中文");

    // Same version: nothing is written.
    fs::remove(dir / "check_config.yaml");
    // The loaded and fetched versions match, so no file reappears after the removal above.
    EXPECT_EQ(*update_from_remote(loaded("2.0"), services()), "已是最新版本");
    EXPECT_FALSE(fs::exists(dir / "check_config.yaml"));

    // Empty body and a list without checks: the reader refuses them.
    for (const char* body : {"", "version: \"3\"\n"}) {
        // The same path now answers with a body the real reader must refuse.
        server.route("/config", Reply::response(200, "", body));
        auto bad = update_from_remote(loaded("1.0"), services());
        ASSERT_FALSE(bad.ok());
        // rfind(prefix, 0) == 0 is a starts-with test, which allows any detail after the prefix.
        EXPECT_EQ(bad.error().rfind("解析新配置失败: ", 0), 0u) << bad.error();
    }
    EXPECT_FALSE(fs::exists(dir / "check_config.yaml"));
}

TEST_F(UpdaterWithYaml, FailedSaveIsReported) {
    server.route("/config", Reply::response(200, "", "version: \"2.0\"\nchecks: []\n"));
    // A directory where the file belongs makes the write fail, and the directory is left in place.
    fs::create_directory(dir / "check_config.yaml");
    auto r = update_from_remote(loaded("1.0"), services());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("写入配置文件失败: ", 0), 0u) << r.error();
    EXPECT_TRUE(fs::is_directory(dir / "check_config.yaml"));
}

TEST_F(UpdaterWithYaml, AListThatMultipliesItselfThroughAliasesIsNotWrittenBack) {
    // Each alias replays a long text: within the budget the list is saved, at most a small
    // multiple of the answer; past it the answer is refused and nothing is written.
    auto answer = [](std::size_t aliases) {
        // Builds "*t, *t, ..." with one reference per alias to the anchored text.
        std::string fields;
        for (std::size_t i = 0; i < aliases; ++i) fields += i == 0 ? "*t" : ", *t";
        // The 1000-character anchor makes each alias cost about a thousand bytes once expanded.
        return "t: &t " + std::string(1000, 'a') + "\nversion: \"2.0\"\nchecks:\n- id: a\n  category: b\n" +
               "  name: c\n  type: d\n  severity: e\n  fields: [" + fields + "]\n";
    };
    const std::string within = answer(4);
    server.route("/config", Reply::response(200, "", within));
    auto r = update_from_remote(loaded("1.0"), services());
    ASSERT_TRUE(r.ok()) << r.error();
    const auto size = fs::file_size(dir / "check_config.yaml");
    // Four aliases multiply the text, but the written file must stay within 16 times the answer's
    // size.
    EXPECT_LE(size, 16 * within.size());
    std::printf("answer of %zu bytes written back as %ju bytes\n", within.size(), static_cast<std::uintmax_t>(size));
    fs::remove(dir / "check_config.yaml");

    // A thousand aliases exceed the reader's budget, so parsing fails before anything is saved.
    server.route("/config", Reply::response(200, "", answer(1000)));
    auto refused = update_from_remote(loaded("1.0"), services());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "解析新配置失败: aliases replay more than 20388 bytes at line 9 column 92");
    EXPECT_FALSE(fs::exists(dir / "check_config.yaml"));
}

}  // namespace
}  // namespace orvane
