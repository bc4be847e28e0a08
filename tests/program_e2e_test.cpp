// The real program with its real page under Xvfb, driven as a user would: buttons of the page are
// clicked and what the page then shows is read back from its document.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "online/machine_identity.h"
#include "support/program_runner.h"
#include "support/scratch_dir.h"
#include "support/scripted_server.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::read_text;
using test::write_text;

// Every script starts with the helpers and the page's scan button.
const std::string kScriptPrelude = std::string(test::kPageScriptHelpers) + R"JS(
const scanButton = await waitFor("the scan button", () => document.querySelector("button.scan-button"));
)JS";

// Presses the page's scan button and waits until the results are shown.
const std::string kScanByClick = R"JS(
scanButton.click();
await waitFor("the results", () => document.querySelector(".result-panel"));
)JS";

#define SKIP_WITHOUT_WINDOW(run)                                                                          \
    do {                                                                                                  \
        if ((run).xvfb_failed) GTEST_SKIP() << "Xvfb cannot start here (xvfb-run missing or failing): " \
                                            << (run).outcome.err;                                         \
    } while (0)

// Four items in two categories, listed network first; one item fails with the command's output as
// its details, one names a kind the program does not know.
const char* const kCheckList = R"(version: "2024.06-e2e"
checks:
  - id: net_root
    category: 本机网络
    name: 根目录
    type: directory_exists
    severity: warning
    path: /
  - id: vdi_service
    category: VDI
    name: 服务输出
    type: command_output
    severity: error
    command: echo orvane-output
    expected_match: absent-marker
    on_fail_message: 服务输出异常
  - id: net_unknown
    category: 本机网络
    name: 未知检测
    type: no_such_kind
    severity: info
  - id: vdi_tmp
    category: VDI
    name: 临时目录
    type: directory_exists
    severity: warning
    path: /tmp
)";

TEST(ProgramEndToEnd, ScanButtonShowsGroupedResultsAndExportWritesTheReport) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    test::ScratchDir dir;
    fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
    write_text(dir.path() / "check_config.yaml", kCheckList);
    auto run = test::run_harness(exe, kScriptPrelude + kScanByClick + R"JS(
const cards = (section) => [...section.querySelectorAll(".result-card")].map(c => ({
  cls: c.className,
  icon: text(".result-icon", c),
  name: text(".result-name", c),
  tag: [text(".severity-tag", c), c.querySelector(".severity-tag").className],
  msg: text(".result-msg", c),
  arrow: text(".expand-icon", c),
  details: text(".result-details", c),
}));
const shown = {
  button: text("button.scan-button"),
  footer: text(".app-footer"),
  summary: [...document.querySelectorAll(".result-summary .stat-item")].map(e => [e.className, e.textContent]),
  sections: [...document.querySelectorAll(".category-section")].map(s => ({
    cls: s.className,
    name: text(".category-name", s),
    badge: text(".issue-badge", s),
    count: [...s.querySelector(".category-count").childNodes].filter(n => n.nodeType === 3).map(n => n.textContent).join(""),
    cards: cards(s),
  })),
};
document.querySelector("button.export-btn").click();
const msg = await waitFor("the export message", () => document.querySelector(".report-export .action-msg"));
shown.exported = [msg.className, msg.textContent];
return shown;
)JS");
    SKIP_WITHOUT_WINDOW(run);
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump() << "\n" << run.outcome.err;
    const json& v = run.result["value"];

    EXPECT_EQ(v["button"], "🔄 重新扫描");
    EXPECT_NE(v["footer"].get<std::string>().find("检测完成 · 4 项"), std::string::npos) << v["footer"];
    EXPECT_EQ(v["summary"], json::parse(R"([["stat-item stat-pass", "✅ 通过 2"], ["stat-item stat-fail", "❌ 异常 1"],
        ["stat-item stat-error", "⚠️ 错误 1"], ["stat-item stat-info", "ℹ️ 信息 0"]])"));
    // VDI before 本机网络 (the system's category order, not the list's); failures, then errors,
    // then passes within a section; the failure opened with the command's output.
    EXPECT_EQ(v["sections"], json::parse(R"([
      {"cls": "category-section has-issues", "name": "VDI", "badge": "1 项异常", "count": "2 项", "cards": [
        {"cls": "result-card status-fail", "icon": "❌", "name": "服务输出", "tag": ["严重", "severity-tag tag-error"],
         "msg": "服务输出异常", "arrow": "▲", "details": "orvane-output\n"},
        {"cls": "result-card status-pass", "icon": "✅", "name": "临时目录", "tag": ["警告", "severity-tag tag-warning"],
         "msg": "目录存在: /tmp", "arrow": null, "details": null}]},
      {"cls": "category-section has-issues", "name": "本机网络", "badge": null, "count": "2 项", "cards": [
        {"cls": "result-card status-error", "icon": "⚠️", "name": "未知检测", "tag": ["信息", "severity-tag tag-info"],
         "msg": "不支持的检测类型: no_such_kind", "arrow": null, "details": null},
        {"cls": "result-card status-pass", "icon": "✅", "name": "根目录", "tag": ["警告", "severity-tag tag-warning"],
         "msg": "目录存在: /", "arrow": null, "details": null}]}
    ])")) << v["sections"].dump(2);

    // The export: the page shows the path, and that report lies beside the program.
    const json& exported = v["exported"];
    ASSERT_EQ(exported[0], "action-msg success-msg") << exported;
    const std::string prefix = "报告已保存: ";
    const std::string shown_text = exported[1].get<std::string>();
    ASSERT_EQ(shown_text.rfind(prefix, 0), 0u) << shown_text;
    const fs::path report = shown_text.substr(prefix.size());
    ASSERT_TRUE(fs::is_regular_file(report)) << report;
    EXPECT_TRUE(fs::equivalent(report.parent_path(), dir.path())) << report;
    EXPECT_TRUE(std::regex_match(report.filename().string(), std::regex("故障检测报告_\\d{8}_\\d{6}\\.html")))
        << report.filename();
    const std::string html = read_text(report);
    for (const char* expected : {
             "配置文件版本: 2024.06-e2e | 检测项: 4 项",
             R"(<div class="num" style="color:#52c41a">2</div><div class="label">通过</div>)",
             R"(<div class="num" style="color:#ff4d4f">1</div><div class="label">异常</div>)",
             R"(<div class="num" style="color:#faad14">1</div><div class="label">错误</div>)",
             R"(<div class="status-dot fail"></div><div class="item-content"><div class="item-title">服务输出)",
             R"(<div class="item-msg">服务输出异常</div><div class="item-details">orvane-output)",
             R"(<div class="status-dot error"></div><div class="item-content"><div class="item-title">未知检测)",
             "目录存在: /tmp",
         }) {
        EXPECT_NE(html.find(expected), std::string::npos) << "report lacks: " << expected;
    }
}

// A window left alone outlives the script engine's clean-up of its idle state, which runs on
// a timer of the engine's own some ten seconds after the page's last call: there is no condition to
// wait for, so the page simply stays idle for longer than that.
TEST(ProgramEndToEnd, StaysUpWhileThePageIsIdle) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    test::ScratchDir dir;
    fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
    write_text(dir.path() / "check_config.yaml", kCheckList);
    auto run = test::run_harness(exe, kScriptPrelude + R"JS(
await new Promise(r => setTimeout(r, 20000));
return text(".app-footer");
)JS");
    SKIP_WITHOUT_WINDOW(run);
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    EXPECT_TRUE(run.result.value("ok", false)) << run.result.dump() << "\n" << run.outcome.err;
    EXPECT_EQ(run.outcome.err.find("runtime error"), std::string::npos) << run.outcome.err;
}

// A scan whose check list names a usage server: the scan answers while the server still holds the
// upload's answer, and the one record arrives with the province from the environment.
TEST(ProgramEndToEnd, ScanSendsOneUsageRecordWithoutWaitingForIt) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    test::ScriptedServer server;
    test::Reply held;
    held.hold().send("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
    server.route("/usage", held);
    const std::string url = server.url("/usage");

    test::ScratchDir dir;
    fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
    write_text(dir.path() / "check_config.yaml", R"(version: "2024.06-upload"
report_upload:
  url: )" + url + R"(
  enabled: true
  province: 上海
  timeout_seconds: 20
checks:
  - id: root
    category: VDI
    name: 根目录
    type: directory_exists
    severity: info
    path: /
)");
    const fs::path log_file = dir.path() / "upload.log";

    // The server holds the upload's answer until the page has shown the scan's results, so a scan
    // that waited for its upload would never show them. The window then stays open (held by the
    // harness) until the upload's outcome is logged, since closing it would cut the upload short.
    // Every wait is bounded.
    bool released = false;
    std::chrono::steady_clock::time_point give_up;
    auto close_when = [&](const test::ProgramOutcome& so_far) {
        if (!released) {
            if (!test::harness_result_printed(so_far)) return false;
            server.release();
            released = true;
            give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        }
        const std::string log = read_text(log_file);
        return log.find("上报成功") != std::string::npos || log.find("上报失败") != std::string::npos ||
               std::chrono::steady_clock::now() > give_up;
    };
    auto run = test::run_harness(exe, kScriptPrelude + kScanByClick + "return text('.app-footer');",
                                 {"ORVANE_HARNESS_HOLD=1", "ORVANE_PROVINCE= 广东 ", "COMPUTERNAME=orvane-e2e",
                                  "USERNAME=tester"},
                                 close_when);
    SKIP_WITHOUT_WINDOW(run);
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump() << "\n" << run.outcome.err;
    EXPECT_NE(run.result["value"].get<std::string>().find("检测完成 · 1 项"), std::string::npos) << run.result;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/usage");
    ASSERT_NE(requests[0].header("Content-Type"), nullptr);
    EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"city":"","machine_id":")" + machine_identity_of("orvane-e2e", "tester") +
                                    R"(","province":"广东","tool_version":"2024.06-upload"})");

    const auto out_lines = test::lines_of(run.outcome.out);
    EXPECT_NE(std::find(out_lines.begin(), out_lines.end(), "[upload] 使用统计上报成功，省份: 广东"), out_lines.end())
        << run.outcome.out;
    EXPECT_EQ(run.outcome.err.find("[upload]"), std::string::npos) << run.outcome.err;

    const auto log = test::lines_of(read_text(log_file));
    ASSERT_EQ(log.size(), 2u) << read_text(log_file);
    const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");
    // "[" + 19 characters of local time + "] ", then the message.
    auto message_of = [&](const std::string& line) {
        EXPECT_TRUE(std::regex_search(line, stamp, std::regex_constants::match_continuous)) << line;
        return line.size() > 22 ? line.substr(22) : line;
    };
    EXPECT_EQ(message_of(log[0]), "省份来源: 环境变量 ORVANE_PROVINCE -> 广东");
    EXPECT_EQ(message_of(log[1]), "上报成功: province=广东, tool_version=2024.06-upload, url=" + url);
}

}  // namespace
}  // namespace orvane
