// How the real program hands its events and replies to the page, under Xvfb: while the page animates,
// and in a burst of thousands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

#define SKIP_WITHOUT_WINDOW(run)                                                                          \
    do {                                                                                                  \
        if ((run).xvfb_failed) GTEST_SKIP() << "Xvfb cannot start here (xvfb-run missing or failing): " \
                                            << (run).outcome.err;                                         \
    } while (0)

std::string check_list(int items, const std::string& type_and_args) {
    std::string text = "version: \"events\"\nchecks:\n";
    for (int i = 1; i <= items; ++i) {
        text += "  - id: item_" + std::to_string(i) + "\n    category: VDI\n    name: 项目 " + std::to_string(i) +
                "\n    severity: info\n" + type_and_args;
    }
    return text;
}

// The wall-clock times (ms) of the events the program printed as emitted, in order.
std::vector<double> emitted_at(const std::string& out, const std::string& event) {
    std::vector<double> times;
    for (const auto& line : test::lines_of(out)) {
        std::istringstream in(line);
        std::string tag, name;
        double ms = 0;
        if (in >> tag >> name >> ms && tag == "HARNESS-EMIT" && name == event) times.push_back(ms);
    }
    return times;
}

// The scan button's spinner keeps the page animating for the whole scan, and a few more animated
// elements keep the window's main loop from ever going idle. Each item takes 0.3 s; the events reach
// the page's listener within a small part of that, however busy the page is drawing.
TEST(ProgramEvents, ReachThePageWhileItAnimates) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    test::ScratchDir dir;
    fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
    constexpr int kItems = 10;
    test::write_text(dir.path() / "check_config.yaml",
                     check_list(kItems, "    type: command_output\n    command: sleep 0.3\n"));
    auto run = test::run_harness(exe, R"JS(
const waitFor = async (what, probe) => {
  for (const end = Date.now() + 60000; !probe();) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise(r => setTimeout(r, 20));
  }
};
await waitFor("the scan button", () => document.querySelector("button.scan-button"));
const style = document.createElement("style");
style.textContent = "@keyframes busy { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }" +
  ".busy { width: 40px; height: 40px; background: linear-gradient(red, blue); animation: busy .5s linear infinite; }";
document.head.append(style);
for (let i = 0; i < 20; i++) { const d = document.createElement("div"); d.className = "busy"; document.body.append(d); }
const received = [];
await window.__ORVANE__.listen("scan-progress", (p) => received.push(performance.timeOrigin + performance.now()));
document.querySelector("button.scan-button").click();
await waitFor("the results", () => document.querySelector(".result-panel"));
return received;
)JS",
                                 {"ORVANE_HARNESS_TRACE_EVENTS=1"});
    SKIP_WITHOUT_WINDOW(run);
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump() << "\n" << run.outcome.err;

    const auto emitted = emitted_at(run.outcome.out, "scan-progress");
    const auto received = run.result["value"].get<std::vector<double>>();
    ASSERT_EQ(emitted.size(), 2u * kItems) << run.outcome.out;
    ASSERT_EQ(received.size(), emitted.size());
    std::vector<double> delays;
    for (size_t i = 0; i < emitted.size(); ++i) delays.push_back(received[i] - emitted[i]);
    std::sort(delays.begin(), delays.end());
    std::string shown;
    for (double d : delays) shown += std::to_string(static_cast<int>(d)) + " ";
    // Delivered at idle priority, a quarter of the events waited 0.56-4.8 s here; at default priority
    // they take some tens of ms, and a few hundred on a heavily loaded machine.
    EXPECT_LT(delays[delays.size() * 3 / 4], 400.0) << "delays (ms): " << shown;
    EXPECT_LT(delays.back(), 1000.0) << "delays (ms): " << shown;
}

// A scan of instant items emits thousands of events within moments. They reach both listeners
// complete and in order, in few script calls (events of one call share the page task: a microtask
// queued by the first runs after the last), and the scan's reply comes after the last of them.
TEST(ProgramEvents, ABurstArrivesInOrderInBatchesBeforeTheReply) {
    if (test::would_relaunch()) GTEST_SKIP() << "not root: the program would relaunch itself through pkexec";
    test::ScratchDir dir;
    fs::path exe = test::install_program(ORVANE_HARNESS, dir.path());
    constexpr int kItems = 2000;
    test::write_text(dir.path() / "check_config.yaml", check_list(kItems, "    type: directory_exists\n    path: /\n"));
    auto run = test::run_harness(exe, R"JS(
let call = 0, armed = false;
const first = [], second = [];
const record = (into) => (p) => {
  into.push([call, p.current, p.status]);
  if (!armed) { armed = true; queueMicrotask(() => { armed = false; call++; }); }
};
await window.__ORVANE__.listen("scan-progress", record(first));
await window.__ORVANE__.listen("scan-progress", record(second));
const reply = await window.__ORVANE__.invoke("start_scan", {});
return { atReply: [first.length, second.length], results: reply.length, first, second };
)JS");
    SKIP_WITHOUT_WINDOW(run);
    ASSERT_EQ(run.outcome.exit_code, 0) << run.outcome.err;
    ASSERT_TRUE(run.result.value("ok", false)) << run.result.dump().substr(0, 2000) << "\n" << run.outcome.err;
    const json& v = run.result["value"];
    EXPECT_EQ(v["results"], kItems);
    EXPECT_EQ(v["atReply"], json::array({2 * kItems, 2 * kItems}));
    EXPECT_EQ(v["first"], v["second"]);

    const json& seen = v["first"];
    ASSERT_EQ(seen.size(), 2u * kItems);
    int calls = 1;
    for (size_t k = 0; k < seen.size(); ++k) {
        ASSERT_EQ(seen[k][1], k / 2 + 1) << k;
        ASSERT_EQ(seen[k][2], k % 2 ? "done" : "scanning") << k;
        if (k > 0) {
            ASSERT_GE(seen[k][0].get<int>(), seen[k - 1][0].get<int>()) << k;
            if (seen[k][0] != seen[k - 1][0]) ++calls;
        }
    }
    EXPECT_LE(calls, 2 * kItems / 20) << "events per script call: " << 2.0 * kItems / calls;
}

}  // namespace
}  // namespace orvane
