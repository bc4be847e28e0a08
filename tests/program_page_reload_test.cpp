// The real program under Xvfb whose page's web process is killed from outside, as a crash would end
// it: the window loads the page again, and the page shows the scan that ran across the crash; a page
// that dies on every load ends the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/program_runner.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::write_text;

#define SKIP_WITHOUT_WINDOW(run)                                                                          \
    do {                                                                                                  \
        if ((run).xvfb_failed) GTEST_SKIP() << "Xvfb cannot start here (xvfb-run missing or failing): " \
                                            << (run).outcome.err;                                         \
    } while (0)

// The live web processes among this test's descendants (the program's, under xvfb-run).
std::vector<pid_t> web_processes() {
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        const auto digit = [](unsigned char ch) { return std::isdigit(ch) != 0; };
        if (name.empty() || !std::all_of(name.begin(), name.end(), digit)) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "<pid> (<name>) <state> <parent> ...": the name may hold anything but ends at the last ')'.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (!(rest >> state >> parent) || state == 'Z' || state == 'X') continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        children[parent].push_back(pid);
        names[pid] = stat.substr(open + 1, close - open - 1);
    }
    std::vector<pid_t> found, todo{getpid()};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        for (pid_t child : children[pid]) {
            // The kernel keeps 15 bytes of the name.
            if (names[child].rfind("WebKitWebProces", 0) == 0) found.push_back(child);
            todo.push_back(child);
        }
    }
    return found;
}

// Kills every live web process of the test's program; how many it killed.
int kill_web_processes() {
    int killed = 0;
    for (pid_t pid : web_processes()) {
        if (kill(pid, SIGKILL) == 0) ++killed;
    }
    return killed;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

std::vector<std::string> loaded_addresses(const std::string& out) {
    std::vector<std::string> addresses;
    const std::string prefix = "HARNESS-LOADED ";
    for (const auto& line : test::lines_of(out)) {
        if (line.rfind(prefix, 0) == 0) addresses.push_back(line.substr(prefix.size()));
    }
    return addresses;
}

const std::string kScriptPrelude = test::kPageScriptHelpers;

// The first page starts a scan (and, with `freeze`, stops taking anything once the scan's first
// event has reached it) and is then killed; the page loaded again reports what it shows once the
// scan's outcome is there.
std::string reload_script(bool freeze) {
    return kScriptPrelude + R"JS(
if (!location.search.includes("recovered=1")) {
  (await waitFor("the scan button", () => document.querySelector("button.scan-button"))).click();
  if ()JS" + (freeze ? "true" : "false") +
           R"JS() {
    await waitFor("the scan's first event", () => document.querySelector(".progress-item"));
    for (;;) {}
  }
  await new Promise(() => {});
}
await waitFor("the scan's outcome", () => document.querySelector(".result-panel, .error-banner"));
return {
  address: location.search,
  footer: text(".app-footer"),
  error: text(".error-banner"),
  cards: [...document.querySelectorAll(".result-card")].map(c => [text(".result-name", c), text(".result-msg", c)]).sort(),
};
)JS";
}

// Two checks, the second of which lasts two seconds; with `fail`, the second also blocks the
// report's file name for the next half minute, so that the scan fails once its checks are done.
std::string check_list(const fs::path& dir, bool fail) {
    std::string list = R"(version: "2024.06-reload"
checks:
  - id: root
    category: VDI
    name: 根目录
    type: directory_exists
    severity: info
    path: /
  - id: slow
    category: VDI
    name: 慢命令
    type: command_output
    severity: info
)";
    if (!fail) return list + "    command: sleep 2\n";
    // The report is written as "故障检测报告_<local time to the second>.html" beside the program: a
    // directory of that name for every second of the next half minute makes writing it fail.
    write_text(dir / "block_report.sh", R"SH(now=$(date +%s)
seq "$now" $((now + 30)) | sed 's/^/@/' | date -f - "+$1/故障检测报告_%Y%m%d_%H%M%S.html" | xargs mkdir -p
sleep 2
)SH");
    return list + "    command: /bin/sh " + (dir / "block_report.sh").string() + " " + dir.string() + "\n";
}

TEST(ProgramPageReload, APageLoadedAgainShowsTheScanItsWebProcessDiedDuring) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    struct Case {
        const char* what;
        bool answered;  // killed just after the scan's answer was produced (the page frozen before it came)
        bool fail;      // the scan fails
    };
    const Case cases[] = {
        {"killed while the scan runs", false, false},
        {"killed just after the scan answered", true, false},
        {"killed while a failing scan runs", false, true},
        {"killed just after a failing scan answered", true, true},
    };
    const std::size_t kChecks = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        const fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
        write_text(dir.path() / "check_config.yaml", check_list(dir.path(), c.fail));

        // The kill comes once the scan has started (its first event) or has ended (its last event:
        // the report's, or for a failing scan the last check's); the answer follows that event at once.
        bool killed = false;
        std::size_t events_at_kill = 0;
        auto watch = [&](const test::ProgramOutcome& so_far) {
            if (killed) return false;
            const std::size_t events = count_of(so_far.out, "HARNESS-EMIT scan-progress ");
            const bool due = c.answered ? events == 2 * kChecks &&
                                              (c.fail || so_far.out.find("HARNESS-EMIT report-saved ") != std::string::npos)
                                        : events > 0;
            if (due && kill_web_processes() > 0) {
                killed = true;
                events_at_kill = events;
            }
            return false;
        };
        auto run = test::run_harness(exe, reload_script(c.answered), {"ORVANE_HARNESS_TRACE_EVENTS=1"}, watch);
        SKIP_WITHOUT_WINDOW(run);
        ASSERT_TRUE(killed) << run.outcome.out << run.outcome.err;
        if (!c.answered) {
            ASSERT_LT(events_at_kill, 2 * kChecks) << "the scan ended before the kill";
        }
        ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
        ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump() << "\n" << run.outcome.err;
        const json& v = run.result["value"];

        // The page loaded again was told of the scan and took its answer.
        const auto loads = loaded_addresses(run.outcome.out);
        ASSERT_EQ(loads.size(), 2u) << run.outcome.out;
        EXPECT_NE(loads[1].find("?recovered=1&start_scan="), std::string::npos) << loads[1];
        EXPECT_EQ(v["address"], loads[1].substr(loads[1].find('?'))) << v;
        if (c.fail) {
            const std::string shown = v["error"].is_string() ? v["error"].get<std::string>() : "";
            EXPECT_EQ(shown.rfind("⚠️ 检测出错: 保存报告失败: ", 0), 0u) << v;
            EXPECT_EQ(v["cards"], json::array()) << v;
        } else {
            EXPECT_EQ(v["error"], nullptr) << v;
            EXPECT_NE(v["footer"].get<std::string>().find("检测完成 · 2 项"), std::string::npos) << v;
            EXPECT_EQ(v["cards"], json::parse(R"([["慢命令", "命令执行完成"], ["根目录", "目录存在: /"]])")) << v;
        }
    }
}

// A page whose web process dies on every load is loaded again three times, and the fourth death ends
// the program with its reason.
TEST(ProgramPageReload, APageThatDiesOnEveryLoadEndsTheProgram) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    test::ScratchDir dir;
    const fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
    write_text(dir.path() / "check_config.yaml", check_list(dir.path(), false));

    // Each page is killed once it has loaded: a web process that died while it was still being
    // set up would take the whole program down with WebKit's own error.
    std::size_t killed_loads = 0;
    auto watch = [&](const test::ProgramOutcome& so_far) {
        if (loaded_addresses(so_far.out).size() > killed_loads && kill_web_processes() > 0) ++killed_loads;
        return false;
    };
    auto run = test::run_harness(exe, kScriptPrelude + "await new Promise(() => {});", {}, watch);
    SKIP_WITHOUT_WINDOW(run);
    EXPECT_EQ(run.outcome.exit_code, 101) << run.outcome.err;
    const auto err = test::lines_of(run.outcome.err);
    EXPECT_NE(std::find(err.begin(), err.end(), "启动应用失败: 网页视图的页面进程在 60 秒内已重新载入 3 次，仍然失败。"),
              err.end())
        << run.outcome.err;
    const auto loads = loaded_addresses(run.outcome.out);
    ASSERT_EQ(loads.size(), 4u) << run.outcome.out;
    EXPECT_EQ(killed_loads, 4u);
    for (std::size_t i = 1; i < loads.size(); ++i) {
        EXPECT_NE(loads[i].find("?recovered=1"), std::string::npos) << loads[i];
    }
    EXPECT_TRUE(run.result.is_null()) << run.result;
}

}  // namespace
}  // namespace orvane
