// The real program under Xvfb whose page's web process is killed from outside, as a crash would end
// it, or stopped, as a hung page: the window loads the page again, and the page shows the scan that
// ran across the failure; a page that dies on every load ends the program, and so does a web process
// that dies as it starts, in the program's own words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/page_recovery.h"
#include "shell/page_reload.h"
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

// The text of a file of /proc, "" once its process has gone (a read then fails with ESRCH, which a
// file stream would throw as an exception from whatever thread reads it).
std::string proc_file(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            text.clear();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// The live web processes among this test's descendants (the program's, under xvfb-run).
std::vector<pid_t> web_processes() {
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        const auto digit = [](unsigned char ch) { return std::isdigit(ch) != 0; };
        if (name.empty() || !std::all_of(name.begin(), name.end(), digit)) continue;
        const std::string stat = proc_file(entry.path() / "stat");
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

// Whether `pid` is still a web process (not yet ended, or its number not yet taken by another).
bool is_web_process(pid_t pid) {
    const std::string stat = proc_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (stat.find("(WebKitWebProces") == std::string::npos || close == std::string::npos) return false;
    const char state = close + 2 < stat.size() ? stat[close + 2] : 'X';
    return state != 'Z' && state != 'X';
}

// The display a process of the program draws on and its key, from its environment, as variable
// settings for a shell ("DISPLAY=... XAUTHORITY=..."); empty when it has no display.
std::string display_of(pid_t pid) {
    std::istringstream in(proc_file("/proc/" + std::to_string(pid) + "/environ"));
    std::string display, key;
    for (std::string entry; std::getline(in, entry, '\0');) {
        if (entry.rfind("DISPLAY=", 0) == 0) display = entry;
        if (entry.rfind("XAUTHORITY=", 0) == 0) key = " XAUTHORITY='" + entry.substr(11) + "'";
    }
    return display.empty() ? "" : display + key;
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

// The end of a page's script: once the scan's outcome is there, what the page shows of it.
const std::string kScanShown = R"JS(
await waitFor("the scan's outcome", () => document.querySelector(".result-panel, .error-banner"));
return {
  address: location.search,
  footer: text(".app-footer"),
  error: text(".error-banner"),
  cards: [...document.querySelectorAll(".result-card")].map(c => [text(".result-name", c), text(".result-msg", c)]).sort(),
};
)JS";

// Picks an entry of the page's context menu as a user would: a right click on the page, the pointer
// moved off the menu, Down `downs` times (past the entries that are greyed out), Return. Commands
// chained after a search would send their events to the window found, where the menu never sees
// them: the pointer is placed first, then used.
bool pick_from_context_menu(int downs) {
    const auto processes = web_processes();
    const std::string display = processes.empty() ? "" : display_of(processes.front());
    if (display.empty()) return false;
    std::string keys;
    for (int i = 0; i < downs; ++i) keys += " key Down";
    const std::string command = "export " + display +
                                " && xdotool sleep 1 search --onlyvisible --name Orvane mousemove --window %1 60 500 "
                                "&& xdotool click 3 sleep 1 mousemove_relative -- -40 -40" +
                                keys + " key Return >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// What the page shows of a scan of check_list(…, false) below: both results.
void expect_both_results(const json& shown) {
    EXPECT_EQ(shown["error"], nullptr) << shown;
    EXPECT_NE(shown["footer"].get<std::string>().find("检测完成 · 2 项"), std::string::npos) << shown;
    EXPECT_EQ(shown["cards"], json::parse(R"([["慢命令", "命令执行完成"], ["根目录", "目录存在: /"]])")) << shown;
}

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
)JS" + kScanShown;
}

// Two checks, the second of which lasts `slow_seconds`; with `fail`, the second also blocks the
// report's file name for the next half minute, so that the scan fails once its checks are done.
std::string check_list(const fs::path& dir, bool fail, int slow_seconds = 2) {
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
    if (!fail) return list + "    command: sleep " + std::to_string(slow_seconds) + "\n";
    // The report is written as "故障检测报告_<local time to the second>.html" beside the program: a
    // directory of that name for every second of the next half minute makes writing it fail.
    write_text(dir / "block_report.sh", R"SH(now=$(date +%s)
seq "$now" $((now + 30)) | sed 's/^/@/' | date -f - "+$1/故障检测报告_%Y%m%d_%H%M%S.html" | xargs mkdir -p
sleep 2
)SH");
    return list + "    command: /bin/sh " + (dir / "block_report.sh").string() + " " + dir.string() + "\n";
}

// The program ended normally after one reload, and the page loaded again was told of the scan and
// shows its answer: its results, or its failure's message.
void expect_scan_shown_after_one_reload(const test::HarnessRun& run, bool failed) {
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump() << "\n" << run.outcome.err;
    const json& v = run.result["value"];
    const auto loads = loaded_addresses(run.outcome.out);
    ASSERT_EQ(loads.size(), 2u) << run.outcome.out;
    // The page's first calls (its check list's version) may still be named beside the scan.
    EXPECT_NE(loads[1].find("?recovered=1&"), std::string::npos) << loads[1];
    EXPECT_NE(loads[1].find("&start_scan="), std::string::npos) << loads[1];
    EXPECT_EQ(v["address"], loads[1].substr(loads[1].find('?'))) << v;
    if (failed) {
        const std::string shown = v["error"].is_string() ? v["error"].get<std::string>() : "";
        EXPECT_EQ(shown.rfind("⚠️ 检测出错: 保存报告失败: ", 0), 0u) << v;
        EXPECT_EQ(v["cards"], json::array()) << v;
    } else {
        expect_both_results(v);
    }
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
        expect_scan_shown_after_one_reload(run, c.fail);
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
    // set up would end the whole program at once (AWebProcessKilledAtItsLaunch... below).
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

// The web process stopped 1.5 s into a scan, as a hung page, and only the pointer used: moved and
// clicked on the page every 2 s. WebKit reports a page unresponsive only while
// the user presses keys, so only the window's own heartbeat finds it. The stopped process is ended,
// not before the hang rule's time, and the page loaded again shows the scan's results.
TEST(ProgramPageReload, APageStoppedMidScanIsLoadedAgainUnderPointerInput) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    using Clock = std::chrono::steady_clock;
    const std::size_t kChecks = 2;
    test::ScratchDir dir;
    const fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
    write_text(dir.path() / "check_config.yaml", check_list(dir.path(), false));

    std::optional<Clock::time_point> scan_started, stopped_at, reloaded_at;
    std::vector<pid_t> stopped;
    std::size_t events_at_stop = 0;
    bool stopped_ended = false;
    std::string display;
    std::optional<Clock::time_point> pointed_at;
    int pointer_moves = 0;
    auto watch = [&](const test::ProgramOutcome& so_far) {
        const auto now = Clock::now();
        const std::size_t events = count_of(so_far.out, "HARNESS-EMIT scan-progress ");
        if (!scan_started && events > 0) scan_started = now;
        if (scan_started && !stopped_at && now - *scan_started >= std::chrono::milliseconds(1500)) {
            for (pid_t pid : web_processes()) {
                if (kill(pid, SIGSTOP) == 0) stopped.push_back(pid);
            }
            if (!stopped.empty()) {
                stopped_at = now;
                events_at_stop = events;
                display = display_of(stopped.front());
            }
        }
        // Two spots in turn, so that every click follows a move of the pointer.
        if (stopped_at && !reloaded_at && !display.empty() &&
            (!pointed_at || now - *pointed_at >= std::chrono::seconds(2))) {
            pointed_at = now;
            const int x = 40 + 20 * (pointer_moves++ % 2);
            const std::string command = display + " xdotool mousemove " + std::to_string(x) +
                                        " 300 click 1 >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) --pointer_moves;
        }
        if (stopped_at && !reloaded_at && loaded_addresses(so_far.out).size() >= 2) reloaded_at = now;
        if (reloaded_at && !stopped_ended) {
            stopped_ended = std::none_of(stopped.begin(), stopped.end(), is_web_process);
        }
        return false;
    };
    auto run = test::run_harness(exe, reload_script(false), {"ORVANE_HARNESS_TRACE_EVENTS=1"}, watch);
    // A stopped process the program left behind must not outlive the test.
    for (pid_t pid : stopped) {
        if (is_web_process(pid)) kill(pid, SIGKILL);
    }
    SKIP_WITHOUT_WINDOW(run);
    ASSERT_TRUE(stopped_at.has_value()) << run.outcome.out << run.outcome.err;
    EXPECT_LT(events_at_stop, 2 * kChecks) << "the scan ended before the stop";
    ASSERT_TRUE(reloaded_at.has_value()) << "no reload\n" << run.outcome.out << run.outcome.err;
    EXPECT_GE(pointer_moves, 5) << "the pointer was not used on " << display;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(*reloaded_at - *stopped_at);
    std::cout << "reloaded " << waited.count() << " ms after the stop\n";
    // A question stays unanswered for the rule's time before a reload: a page busy for a while is not
    // reloaded. The first question the stopped page cannot answer is asked within a beat of the stop.
    EXPECT_GE(waited, PageRecovery::kHangLimit);
    EXPECT_LT(waited, PageRecovery::kUnresponsiveFor + PageRecovery::kReportEvery + std::chrono::seconds(2));
    EXPECT_TRUE(stopped_ended) << "the stopped web process was not ended";

    expect_scan_shown_after_one_reload(run, false);
}

// A page that keeps its process busy for 20 s, and no input: the heartbeat's calls go unanswered for
// a few ticks, but the page answers again before the hang rule's time and is not loaded again.
TEST(ProgramPageReload, APageBusyForAWhileIsNotLoadedAgain) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    test::ScratchDir dir;
    const fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
    write_text(dir.path() / "check_config.yaml", check_list(dir.path(), false));
    auto run = test::run_harness(exe, kScriptPrelude + R"JS(
if (location.search.includes("recovered=1")) return location.search;
await waitFor("the scan button", () => document.querySelector("button.scan-button"));
const end = Date.now() + 20000;
while (Date.now() < end) {}
await new Promise(r => setTimeout(r, 6000));  // one more tick, answered
return location.search;
)JS");
    SKIP_WITHOUT_WINDOW(run);
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    EXPECT_EQ(run.result, json::parse(R"({"ok": true, "value": ""})")) << run.outcome.err;
    EXPECT_EQ(loaded_addresses(run.outcome.out).size(), 1u) << run.outcome.out;
}

// The page the window shows after a reload of its own is the page answered, whatever brought it
// there: Back from the page's context menu (the pointer's right click, then Down and Return),
// history.back(), or the page's own navigation to its start. A one-page window has no history to go
// back through, so Back leaves the page loaded again where it is; the page's own navigation is its
// own affair and goes. Either way a scan started from the page shown then shows its results.
TEST(ProgramPageReload, AfterAReloadThePageShownIsThePageAnswered) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    struct Case {
        const char* what;
        const char* leave;  // the reloaded page's way out, "" for the context menu's Back
        bool goes;          // the page shown afterwards is another document, at the start page
    };
    const Case cases[] = {
        {"Back from the context menu", "", false},
        {"history.back()", "history.back();", false},
        {"location = \"index.html\"", "location = \"index.html\";", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        const fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
        write_text(dir.path() / "check_config.yaml", check_list(dir.path(), false));
        // The first page is killed once it has loaded; the page loaded again asks to leave, and
        // the page shown a few seconds later starts a scan.
        std::size_t killed_loads = 0;
        bool menu_used = false;
        auto watch = [&](const test::ProgramOutcome& so_far) {
            const auto loads = loaded_addresses(so_far.out).size();
            if (loads == 1 && killed_loads == 0 && kill_web_processes() > 0) ++killed_loads;
            if (loads == 2 && !*c.leave && !menu_used) menu_used = pick_from_context_menu(1);
            return false;
        };
        auto run = test::run_harness(exe, kScriptPrelude + R"JS(
if (!location.search.includes("recovered=1") && window.name !== "left") await new Promise(() => {});
if (location.search.includes("recovered=1")) {
  window.name = "left";
  )JS" + std::string(c.leave) + R"JS(
  await new Promise(r => setTimeout(r, 5000));
}
(await waitFor("the scan button", () => document.querySelector("button.scan-button"))).click();
)JS" + kScanShown,
                                     {}, watch);
        SKIP_WITHOUT_WINDOW(run);
        if (!*c.leave) {
            EXPECT_TRUE(menu_used) << "the context menu could not be used";
        }
        ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
        ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump() << "\n" << run.outcome.out << run.outcome.err;
        const json& v = run.result["value"];
        const auto loads = loaded_addresses(run.outcome.out);
        ASSERT_EQ(loads.size(), c.goes ? 3u : 2u) << run.outcome.out;
        // Back was asked for, and refused.
        EXPECT_EQ(count_of(run.outcome.out, "HARNESS-REFUSED history orvane://localhost/index.html\n"), c.goes ? 0u : 1u)
            << run.outcome.out;
        EXPECT_EQ(v["address"], c.goes ? "" : loads[1].substr(loads[1].find('?'))) << v;
        expect_both_results(v);
    }
}

// A reload the user asks for: the context menu's Reload, with the pointer, while the scan runs on the
// first page, once it has ended, and while it runs on a page loaded again after its process was
// killed (where Back stands before Reload); and the page's own location.reload(), four times over
// while the scan runs, more often than the reloads after failures may come. Each time the page shown
// afterwards shows the scan's results, and the program goes on.
TEST(ProgramPageReload, AReloadAskedForKeepsTheScan) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    struct Case {
        const char* what;
        bool kill_first;  // the first page's process is killed once the scan has started
        bool after_scan;  // the menu is used once the scan has ended
        int downs;        // the menu's Reload is that many entries down; 0: the page reloads itself
        int page_reloads;
    };
    const Case cases[] = {
        {"Reload while the scan runs", false, false, 1, 0},
        {"Reload after the scan", false, true, 1, 0},
        {"Reload while the scan runs, on a page loaded again after a kill", true, false, 2, 0},
        {"location.reload() four times while the scan runs", false, false, 0, 4},
    };
    // Each row on its own: one that fails leaves the others to run.
    const auto row = [](const Case& c) {
        test::ScratchDir dir;
        const fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
        // Long enough for a kill, a load and the menu while it runs.
        write_text(dir.path() / "check_config.yaml", check_list(dir.path(), false, 8));
        const std::string reloads = std::to_string(c.page_reloads);
        // The first page starts the scan and stays (window.name marks that it did: a page loaded in
        // its place never starts one of its own); the pages after it reload themselves as often as
        // the case says, and the last one reports what it shows once the scan's outcome is there.
        const std::string script = kScriptPrelude + R"JS(
if (window.name === "") {
  (await waitFor("the scan button", () => document.querySelector("button.scan-button"))).click();
  window.name = "0";
  if ()JS" + (c.after_scan ? "true" : "false") + R"JS() await waitFor("the scan's results", () => document.querySelector(".result-panel"));
}
if (Number(window.name) < )JS" + reloads + R"JS() {
  await new Promise(r => setTimeout(r, 300));
  window.name = String(Number(window.name) + 1);
  location.reload();
}
if (location.search === "" || Number(window.name) < )JS" + reloads + R"JS() await new Promise(() => {});
)JS" + kScanShown;

        using Clock = std::chrono::steady_clock;
        bool killed = false;
        bool menu_used = false;
        std::optional<Clock::time_point> due_since;
        auto watch = [&](const test::ProgramOutcome& so_far) {
            const auto loads = loaded_addresses(so_far.out).size();
            const bool started = so_far.out.find("HARNESS-EMIT scan-progress ") != std::string::npos;
            if (c.kill_first && started && !killed && loads == 1 && kill_web_processes() > 0) killed = true;
            const bool ended = so_far.out.find("HARNESS-EMIT report-saved ") != std::string::npos;
            const bool due = c.downs > 0 && !menu_used && started && loads == (c.kill_first ? 2u : 1u) &&
                             (!c.after_scan || ended);
            // The scan's answer reaches the page a moment after its last event.
            if (due && !due_since) due_since = Clock::now();
            if (due && Clock::now() - *due_since >= std::chrono::milliseconds(c.after_scan ? 1500 : 0)) {
                menu_used = pick_from_context_menu(c.downs);
            }
            return false;
        };
        auto run = test::run_harness(exe, script, {"ORVANE_HARNESS_TRACE_EVENTS=1"}, watch);
        SKIP_WITHOUT_WINDOW(run);
        if (c.downs > 0) {
            EXPECT_TRUE(menu_used) << "the context menu could not be used";
        }
        ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
        ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump() << "\n" << run.outcome.out << run.outcome.err;
        const auto loads = loaded_addresses(run.outcome.out);
        const std::size_t asked = c.downs > 0 ? 1 : static_cast<std::size_t>(c.page_reloads);
        ASSERT_EQ(loads.size(), 1 + (c.kill_first ? 1 : 0) + asked) << run.outcome.out;
        // Each reload the engine was asked for was refused, and the window loaded the page itself,
        // naming the scan by the id the page before knew it under while it ran.
        EXPECT_EQ(count_of(run.outcome.out, "HARNESS-REFUSED reload "), asked) << run.outcome.out;
        for (std::size_t i = 1; i < loads.size(); ++i) {
            EXPECT_NE(loads[i].find("?recovered=1&doc="), std::string::npos) << loads[i];
            EXPECT_EQ(loads[i].find("&start_scan=") != std::string::npos, !c.after_scan) << loads[i];
        }
        if (c.kill_first) {
            // Adopted under a new id by the page loaded after the kill: that is the id named now.
            EXPECT_NE(query_value(loads[2], "start_scan"), query_value(loads[1], "start_scan"))
                << loads[1] << "\n" << loads[2];
        }
        const json& v = run.result["value"];
        EXPECT_EQ(v["address"], loads.back().substr(loads.back().find('?'))) << v;
        expect_both_results(v);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        row(c);
    }
}

// A page that is slow but answers: busy 8 s at a time with 2.5 s between, for 200 s, and no input.
// The window's questions wait up to 8 s each, but each is answered: the page is never loaded again,
// and a scan started after it shows its results. (The half second more than a 10 s round moves the
// busy spells across the window's 5 s beat, so that some of them take two of its questions in a row.)
TEST(ProgramPageReload, APageSlowButAnsweringIsNeverLoadedAgain) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    test::ScratchDir dir;
    const fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
    write_text(dir.path() / "check_config.yaml", check_list(dir.path(), false));
    auto run = test::run_harness(exe, kScriptPrelude + R"JS(
if (location.search.includes("recovered=1")) return {reloaded: location.search};
const scan = await waitFor("the scan button", () => document.querySelector("button.scan-button"));
const until = Date.now() + 200000;
while (Date.now() < until) {
  const busy = Date.now() + 8000;
  while (Date.now() < busy) {}
  await new Promise(r => setTimeout(r, 2500));
}
scan.click();
)JS" + kScanShown,
                                 {}, {}, std::chrono::seconds(300));
    SKIP_WITHOUT_WINDOW(run);
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    EXPECT_EQ(loaded_addresses(run.outcome.out).size(), 1u) << run.outcome.out;
    ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump() << "\n" << run.outcome.err;
    EXPECT_EQ(run.result["value"]["address"], "") << run.result;
    expect_both_results(run.result["value"]);
}

// Kills, from a thread of its own, the `nth` web process of the test's program to appear (counted
// from 1), `delay` after it was first seen; /proc is read again and again meanwhile.
class LaunchKiller {
public:
    LaunchKiller(std::size_t nth, std::chrono::milliseconds delay)
        : thread_([this, nth, delay] { run(nth, delay); }) {}
    ~LaunchKiller() {
        done_ = true;
        thread_.join();
    }
    bool killed() const { return killed_; }

private:
    void run(std::size_t nth, std::chrono::milliseconds delay) {
        std::set<pid_t> seen;
        while (!done_) {
            for (pid_t pid : web_processes()) {
                if (!seen.insert(pid).second || seen.size() != nth) continue;
                std::this_thread::sleep_for(delay);
                killed_ = kill(pid, SIGKILL) == 0;
                return;
            }
        }
    }

    std::atomic<bool> done_{false};
    std::atomic<bool> killed_{false};
    std::thread thread_;
};

// A web process killed as it starts (WebKit itself then ends the program from inside) never ends the
// program by a signal: either the page is loaded again and goes on, or the program ends as any
// start-up failure ends.
TEST(ProgramPageReload, AWebProcessKilledAtItsLaunchNeverEndsTheProgramBySignal) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    struct Case {
        const char* what;
        std::size_t nth;  // the first page's process (1), or the one for the page loaded again (2)
        int delay_ms;
    };
    const Case cases[] = {
        {"the first page's, at once", 1, 0},  {"the first page's, after 50 ms", 1, 50},
        {"the first page's, after 100 ms", 1, 100}, {"the first page's, after 200 ms", 1, 200},
        {"a reload's, at once", 2, 0},        {"a reload's, after 50 ms", 2, 50},
        {"a reload's, after 100 ms", 2, 100}, {"a reload's, after 200 ms", 2, 200},
    };
    const std::string kLine = "启动应用失败: 网页视图的页面进程启动失败: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        const fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
        write_text(dir.path() / "check_config.yaml", check_list(dir.path(), false));

        std::optional<test::HarnessRun> run;
        bool killer_killed = false;
        {
            LaunchKiller killer(c.nth, std::chrono::milliseconds(c.delay_ms));
            // For a reload's process, the first page is killed once it has loaded.
            bool first_killed = false;
            auto watch = [&](const test::ProgramOutcome& so_far) {
                if (c.nth == 2 && !first_killed && !loaded_addresses(so_far.out).empty()) {
                    first_killed = kill_web_processes() > 0;
                }
                return false;
            };
            run = test::run_harness(exe, kScriptPrelude + R"JS(
if (!location.search.includes("recovered=1")) await new Promise(() => {});
return location.search;
)JS",
                                    {}, watch);
            killer_killed = killer.killed();
        }
        SKIP_WITHOUT_WINDOW(*run);
        EXPECT_TRUE(killer_killed) << run->outcome.out << run->outcome.err;
        const int code = run->outcome.exit_code;
        std::cout << c.what << ": exit code " << code << "\n";
        if (code == 0) {
            // Loaded again, and on.
            const auto loads = loaded_addresses(run->outcome.out);
            ASSERT_FALSE(loads.empty()) << run->outcome.out;
            EXPECT_NE(loads.back().find("?recovered=1"), std::string::npos) << run->outcome.out;
            EXPECT_TRUE(run->result.value("ok", false)) << run->result.dump();
        } else {
            EXPECT_EQ(code, 101) << "ended by signal " << code - 128 << "?\n" << run->outcome.err;
            if (code != 101) continue;
            const auto err = test::lines_of(run->outcome.err);
            const bool said = std::any_of(err.begin(), err.end(), [&](const std::string& line) {
                // WebKit logs it without a domain: its message follows at once.
                return line.rfind(kLine + "readPIDFromPeer", 0) == 0;
            });
            EXPECT_TRUE(said) << run->outcome.err;
            EXPECT_TRUE(run->result.is_null()) << run->result;
        }
    }
}

}  // namespace
}  // namespace orvane
