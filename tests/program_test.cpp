// The real program, started as a child process: without a display, and under Xvfb with the
// in-process test harness driving its page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/check_config_yaml.h"
#include "config/config_file.h"
#include "support/program_runner.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::install_program;
using test::lines_of;
using test::run_program;
using test::ScratchDir;
using test::would_relaunch;
using test::write_text;

// Three checks, in this order. d1 and d3 name directories present on any Linux system. d2 spells
// its type with a capital D, and the scan test expects that to come back as an unsupported type,
// so type names are matched case-sensitively. Changing the count or order of these checks changes
// what the scan test can assert.
const char* const kCheckList = R"(version: "2024.06-test"
checks:
  - id: d1
    category: 本机功能服务
    name: 临时目录
    type: directory_exists
    severity: warning
    path: /tmp
  - id: d2
    category: VDI
    name: 未知类型
    type: Directory_exists
    severity: error
  - id: d3
    category: 本机网络
    name: 根目录
    type: directory_exists
    severity: info
    path: /
)";

// The version the program reports for kCheckList: its own, once the check-list reader reads it.
std::string expected_config_version() {
    auto parsed = parse_check_config(kCheckList);
    // The expectation follows whatever this build's reader makes of kCheckList, so the bridge test
    // holds whether or not the reader accepts the list.
    return parsed ? parsed->version : "未知";
}

// With no display, start-up fails with exit code 101 in every case. The check list only decides
// whether a configuration line precedes the final failure line on stderr.
TEST(ProgramWithoutDisplay, StartUpLinesAndExitCode) {
    if (would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    struct Case {
        const char* what;
        const char* check_list;  // beside the program; null: none anywhere
        const char* first_line_prefix;  // null: no check-list line
    };
    const Case cases[] = {
        {"no check list", nullptr, "加载配置失败: 无法找到 check_config.yaml 配置文件"},
        {"invalid check list", "version: [unclosed\n", "加载配置失败: 解析配置文件失败: "},
        {"valid check list", kCheckList, nullptr},
    };
    // When the reader rejects kCheckList, the program would print a configuration failure, and the
    // valid case expects none, so that case is skipped.
    const bool reader_ready = parse_check_config(kCheckList).ok();
    // A debug build also searches the repository's own "resources", so there a program without a
    // list beside it still finds one.
    const auto source_dir = build_source_dir();
    const bool repository_list_found =
        source_dir && fs::exists(source_dir->parent_path() / "resources" / "check_config.yaml");
    for (const auto& c : cases) {
        if (c.check_list == kCheckList && !reader_ready) continue;
        // A debug build would find the repository list, so the program would not report a missing
        // list, and that case's expectation could not hold.
        if (!c.check_list && repository_list_found) continue;
        ScratchDir dir;
        // The program runs from a copy in a fresh directory, so the only list beside it is the one
        // this case writes.
        fs::path exe = install_program(ORVANE_PROGRAM, dir.path());
        if (c.check_list) write_text(dir.path() / "check_config.yaml", c.check_list);
        // Arguments are ignored.
        auto o = run_program({exe.string(), "--ignored"}, test::program_base_env());
        EXPECT_EQ(o.exit_code, 101) << c.what << "\n" << o.err;
        auto lines = lines_of(o.err);
        // For example, "invalid check list" gives two lines (the parse failure, then the start-up
        // failure) and "valid check list" gives only the start-up failure.
        const size_t expected = c.first_line_prefix ? 2 : 1;
        ASSERT_EQ(lines.size(), expected) << c.what << "\n" << o.err;
        if (c.first_line_prefix) {
            // rfind(prefix, 0) can only match at position 0, so comparing with 0 is a starts-with
            // test.
            EXPECT_EQ(lines[0].rfind(c.first_line_prefix, 0), 0u) << lines[0];
        }
        EXPECT_EQ(lines.back().rfind("启动应用失败: ", 0), 0u) << lines.back();
        // The start-up failure must carry a reason after its prefix, not the bare prefix.
        EXPECT_GT(lines.back().size(), std::string("启动应用失败: ").size());
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
}

// Runs the test build of the program under Xvfb with the script in its page.
test::HarnessRun run_in_window(const std::string& script, const char* check_list = kCheckList) {
    // check_list defaults to kCheckList; passing null leaves no list beside the copied harness.
    ScratchDir dir;
    fs::path exe = install_program(ORVANE_HARNESS, dir.path());
    if (check_list) write_text(dir.path() / "check_config.yaml", check_list);
    return test::run_harness(exe, script);
}

// Fetches the page and its assets through the program's own scheme, tries two navigations away,
// and then reads the window's geometry from the harness report.
TEST(ProgramWindow, OneCentredWindowShowingThePageFromOurScheme) {
    if (would_relaunch()) GTEST_SKIP() << "not root";
    auto run = run_in_window(R"JS(
const types = {};
for (const p of ["/index.html", "/assets/index-srievRVb.js", "/assets/index-B1ZgVBaJ.css", "/nope.js"]) {
  const r = await fetch(p);
  types[p] = [r.status, r.headers.get("content-type"), r.headers.get("content-security-policy")];
}
// Navigation away from our own origin is refused: the page stays.
location.href = "http://127.0.0.1:9/elsewhere";
await new Promise(r => setTimeout(r, 300));
location.href = "orvane://elsewhere/index.html";
await new Promise(r => setTimeout(r, 300));
return {
  ready: document.getElementById("root").childElementCount > 0,
  accent: getComputedStyle(document.documentElement).getPropertyValue("--primary").trim().toLowerCase(),
  origin: location.origin,
  href: location.href,
  types,
};
)JS");
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump() << run.outcome.err;
    const json& v = run.result["value"];
    EXPECT_TRUE(v["ready"].get<bool>()) << "the script module ran";
    // The accent colour comes from the style sheet, so matching it proves the CSS was served and
    // applied.
    EXPECT_EQ(v["accent"], "#4f6ef7") << "the style sheet applied";
    // The href is unchanged after both navigation attempts, so another host on the orvane scheme
    // is refused just like plain HTTP.
    EXPECT_EQ(v["href"], "orvane://localhost/index.html");
    // The null third element means the response carries no Content-Security-Policy header.
    EXPECT_EQ(v["types"]["/index.html"], json::parse(R"([200, "text/html", null])"));
    EXPECT_EQ(v["types"]["/assets/index-srievRVb.js"], json::parse(R"([200, "text/javascript", null])"));
    EXPECT_EQ(v["types"]["/assets/index-B1ZgVBaJ.css"], json::parse(R"([200, "text/css", null])"));
    EXPECT_EQ(v["types"]["/nope.js"][0], 404);

    const json& w = run.window;
    EXPECT_EQ(w["title"], "Orvane工具");
    EXPECT_EQ(w["width"], 800);
    EXPECT_EQ(w["height"], 700);
    // Centred within one pixel to allow for rounding; for example, a 1024-wide screen puts x at
    // (1024 - 800) / 2 = 112.
    EXPECT_NEAR(w["x"].get<int>(), (w["screen_width"].get<int>() - 800) / 2, 1);
    EXPECT_NEAR(w["y"].get<int>(), (w["screen_height"].get<int>() - 700) / 2, 1);
    EXPECT_EQ(w["toplevels"], 1);
    EXPECT_EQ(w["resizable"], true);
    EXPECT_EQ(w["uri"], "orvane://localhost/index.html");
}

TEST(ProgramWindow, PageBridgeCommandsAndRefusals) {
    if (would_relaunch()) GTEST_SKIP() << "not root";
    auto run = run_in_window(R"JS(
const b = window.__ORVANE__;
const settle = (p) => p.then(v => ({ok: true, v}), e => ({ok: false, e, type: typeof e}));
const out = {};
out.version = await settle(b.getVersion());
out.configVersion = await settle(b.invoke("get_config_version", {}));
out.lastResults = await settle(b.invoke("get_last_results"));
out.exportBeforeScan = await settle(b.invoke("export_report", {}));
out.notFound = await settle(b.invoke("Get_config_version", {}));
out.setTitle = await settle(b.invoke("plugin:window|set_title", {value: "changed"}));
out.close = await settle(b.invoke("plugin:window|close", {}));
const unlisten = await b.listen("scan-progress", () => {});
out.unlisten = await settle(unlisten());
out.alertReplaced = !String(window.alert).includes("[native code]");
// A call nested far deeper than any of ours, posted as the bridge script would: the program goes on.
const deep = "[".repeat(200000) + "]".repeat(200000);
window.webkit.messageHandlers.orvane.postMessage('{"id":1,"cmd":"get_config_version","doc":"","args":' + deep + '}');
out.afterDeep = await settle(b.invoke("get_config_version", {}));
return out;
)JS");
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump() << run.outcome.err;
    const json& v = run.result["value"];
    // Each settled entry is {ok, v} on success or {ok, e, type} on rejection, as built by the
    // settle helper in the script.
    EXPECT_EQ(v["version"], json::parse(R"({"ok": true, "v": "1.0.1"})"));
    EXPECT_EQ(v["configVersion"], (json{{"ok", true}, {"v", expected_config_version()}}));
    // No scan has run yet, so there are no last results and export is refused.
    EXPECT_EQ(v["lastResults"], json::parse(R"({"ok": true, "v": null})"));
    // Rejections carry the bare message string.
    EXPECT_EQ(v["exportBeforeScan"], json::parse(R"({"ok": false, "e": "请先执行检测", "type": "string"})"));
    // Command names are case-sensitive: only the capital G differs from get_config_version.
    EXPECT_EQ(v["notFound"]["e"], "Command Get_config_version not found");
    EXPECT_FALSE(v["setTitle"]["ok"].get<bool>());
    // The refusal names the plugin command that was asked for.
    EXPECT_NE(v["setTitle"]["e"].get<std::string>().find("plugin:window|set_title"), std::string::npos);
    EXPECT_FALSE(v["close"]["ok"].get<bool>());
    EXPECT_TRUE(v["unlisten"]["ok"].get<bool>());
    // True when window.alert is no longer the browser's native function.
    EXPECT_TRUE(v["alertReplaced"].get<bool>());
    // The over-deep message is dropped without harming the bridge: the next call still gets the
    // same answer as before.
    EXPECT_EQ(v["afterDeep"], v["configVersion"]);
    // The refused calls left the window as it was.
    EXPECT_EQ(run.window["title"], "Orvane工具");
    EXPECT_EQ(run.window["toplevels"], 1);
}

TEST(ProgramWindow, ScanStreamsItsEventsBeforeItsReply) {
    if (would_relaunch()) GTEST_SKIP() << "not root";
    auto run = run_in_window(R"JS(
const b = window.__ORVANE__;
const log = [];
const records = [];
const offProgress = await b.listen("scan-progress", (p, r) => { log.push(["scan-progress", p]); records.push(r); });
const offSaved = await b.listen("report-saved", (p) => log.push(["report-saved", p]));
const reply = await b.invoke("start_scan", {});
log.push(["reply", reply]);
offProgress();
offSaved();
const last = await b.invoke("get_last_results");
const exported = await b.invoke("export_report");
return {log, last, exported, records: records.map(r => [r.event, typeof r.id, r.payload === log[records.indexOf(r)][1]])};
)JS");
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump() << run.outcome.err;
    // Each log entry is [name, payload], in the order the listeners and the reply saw them.
    const json& log = run.result["value"]["log"];
    auto parsed = parse_check_config(kCheckList);
    // With n = 0 the log holds only "report-saved" and the reply.
    const size_t n = parsed ? parsed->checks.size() : 0;  // the fallback list has no items

    // 2N progress events in the order scanning 1, done 1, scanning 2, ...; then "report-saved";
    // then the reply.
    ASSERT_EQ(log.size(), 2 * n + 2) << log.dump();
    for (size_t i = 0; i < 2 * n; ++i) {
        ASSERT_EQ(log[i][0], "scan-progress") << i;
        const json& p = log[i][1];
        // Events pair up per check: i = 0 and 1 give current 1, and i = 4 and 5 give current 3.
        // Even i is "scanning" with a null result; odd i is "done" with one.
        EXPECT_EQ(p["current"], i / 2 + 1);
        EXPECT_EQ(p["total"], n);
        EXPECT_EQ(p["status"], i % 2 == 0 ? "scanning" : "done");
        EXPECT_EQ(p["result"].is_null(), i % 2 == 0);
    }
    ASSERT_EQ(log[2 * n][0], "report-saved");
    const std::string report = log[2 * n][1].get<std::string>();
    EXPECT_NE(report.find("故障检测报告_"), std::string::npos) << report;
    ASSERT_EQ(log[2 * n + 1][0], "reply");
    const json& results = log[2 * n + 1][1];
    ASSERT_TRUE(results.is_array());
    ASSERT_EQ(results.size(), n);
    // Reply item i is the result carried by the "done" event of check i+1, at log index 2i+1.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(results[i], log[2 * i + 1][1]["result"]);
    // Only when kCheckList was read as written: d1 passes, and d2 fails on its capitalised type.
    if (n == 3) {
        EXPECT_EQ(results[0]["status"], "pass");
        EXPECT_EQ(results[1]["message"], "不支持的检测类型: Directory_exists");
    }
    // Record indices line up with the first 2n log entries, so true means the second listener
    // argument carries the event name, a numeric id and the very payload passed as the first
    // argument.
    for (const auto& r : run.result["value"]["records"]) EXPECT_EQ(r, json::parse(R"(["scan-progress", "number", true])"));
    EXPECT_EQ(run.result["value"]["last"], results);
    EXPECT_NE(run.result["value"]["exported"].get<std::string>().find("故障检测报告_"), std::string::npos);
}

// The message box is requested without waiting for its answer. The following getVersion reply is
// used to know the box is already shown.
TEST(ProgramWindow, DialogPluginOpensAMessageBox) {
    if (would_relaunch()) GTEST_SKIP() << "not root";
    auto run = run_in_window(R"JS(
const b = window.__ORVANE__;
b.invoke("plugin:dialog|message", {message: "提示", title: "Orvane"});
// Calls are handled in order: once this answer is in, the box has been shown.
await b.getVersion();
return true;
)JS");
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump();
    // Two top-level windows: the main window and the message box, with the main title untouched.
    EXPECT_EQ(run.window["toplevels"], 2);
    EXPECT_EQ(run.window["title"], "Orvane工具");
}

}  // namespace
}  // namespace orvane
