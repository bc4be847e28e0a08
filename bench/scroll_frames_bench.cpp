// Scrolling fast through a long result list in the real program's window under Xvfb (the harness build of
// the program and its page, a check list of 100,000 instant items in a scratch directory): the time between
// two animation frames of the page while its script scrolls the window 700 px a frame, in bursts of
// ORVANE_SCROLL_FRAMES frames (60 unless set) with a rest of 3 s after each, five bursts a run. The page
// with its collector prompt and the page with the prompt turned off (the harness's test flag
// `__orvaneCollectorPromptOff`) run in turns, ORVANE_SCROLL_RUNS runs each (3 unless set), so that the
// load of the machine weighs on both alike. Prints both variants' frame times (median, 99th percentile,
// mean, over all their frames) and the ratio of the 99th percentiles (target <= 1.1).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "support/harness_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 100000;
constexpr int kBursts = 5;
std::string g_display;

int env_int(const char* name, int fallback) {
    const char* s = std::getenv(name);
    return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : fallback;
}

// The page's script: the scan, the results shown and 5 s of rest, then the bursts of scrolling; answers
// the time between each two frames of a burst, in milliseconds.
std::string script(bool prompt_off, int frames) {
    return orvane::bench::kScanPagePrelude + std::string(prompt_off ? "window.__orvaneCollectorPromptOff = true;\n" : "") +
           "const ITEMS = " + std::to_string(kItems) + ", BURSTS = " + std::to_string(kBursts) +
           ", FRAMES = " + std::to_string(frames) + R"JS(;
const frame = () => new Promise(r => requestAnimationFrame(r));
const rest = (ms) => new Promise(r => setTimeout(r, ms));
document.querySelector("button.scan-button").click();
await waitFor("the results", () => document.querySelector(".result-panel") &&
  document.querySelector(".app-footer").lastChild.textContent === `检测完成 · ${ITEMS} 项`);
await rest(5000);
const root = document.scrollingElement;
const gaps = [];
for (let b = 0; b < BURSTS; b++) {
  let last = await frame();
  for (let i = 0; i < FRAMES; i++) {
    root.scrollTop += 700;
    const t = await frame();
    gaps.push(t - last);
    last = t;
  }
  await rest(3000);
}
if (root.scrollTop < BURSTS * FRAMES * 700 - 1) throw new Error("the list ended before the bursts did");
return gaps;
)JS";
}

std::vector<double> run_program(bool prompt_off, int frames) {
    std::string tmpl = (fs::temp_directory_path() / "orvane-scroll-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    const fs::path dir = tmpl;
    fs::copy_file(ORVANE_HARNESS, dir / "orvane");
    std::ofstream(dir / "check_config.yaml") << orvane::bench::results_check_list(kItems);
    std::ofstream(dir / "script.js") << script(prompt_off, frames);
    orvane::bench::HarnessRun run = orvane::bench::start_harness(dir / "orvane", dir / "script.js", g_display, dir);
    orvane::bench::finish_harness(run);
    fs::remove_all(dir);
    return run.result["value"].get<std::vector<double>>();
}

struct Figures {
    double p50 = 0, p99 = 0, mean = 0;
};
// Nearest-rank percentiles.
Figures figures(std::vector<double> v) {
    Figures f;
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    auto rank = [&](double p) { return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))]; };
    f.p50 = rank(0.50);
    f.p99 = rank(0.99);
    f.mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    return f;
}

std::vector<double> g_gaps[2];  // [0] with the prompt, [1] without

void BM_Scroll(benchmark::State& state, bool prompt_off) {
    std::vector<double> gaps;
    for (auto _ : state) gaps = run_program(prompt_off, env_int("ORVANE_SCROLL_FRAMES", 60));
    g_gaps[prompt_off].insert(g_gaps[prompt_off].end(), gaps.begin(), gaps.end());
    const Figures f = figures(gaps);
    state.counters["frame_p50_ms"] = f.p50;
    state.counters["frame_p99_ms"] = f.p99;
    state.counters["frame_mean_ms"] = f.mean;
}

}  // namespace

int main(int argc, char** argv) {
    // In turns, the order changing from run to run: off, on, on, off, off, on, ...
    const int runs = env_int("ORVANE_SCROLL_RUNS", 3);
    for (int r = 0; r < 2 * runs; ++r) {
        const bool off = (r % 4 == 0) || (r % 4 == 3);
        benchmark::RegisterBenchmark(off ? "BM_ScrollWithoutPrompt" : "BM_ScrollWithPrompt",
                                     [off](benchmark::State& s) { BM_Scroll(s, off); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    if (!orvane::bench::run_benchmarks_on_xvfb(argc, argv, g_display)) return 1;
    const Figures on = figures(g_gaps[0]), off = figures(g_gaps[1]);
    if (!g_gaps[0].empty() && !g_gaps[1].empty()) {
        std::printf("frames while scrolling %d results 700 px a frame (ms): with the collector prompt median %.1f, "
                    "p99 %.1f, mean %.1f over %zu frames; without it median %.1f, p99 %.1f, mean %.1f over %zu "
                    "frames; p99 ratio %.2f (target <= 1.1)\n",
                    kItems, on.p50, on.p99, on.mean, g_gaps[0].size(), off.p50, off.p99, off.mean, g_gaps[1].size(),
                    on.p99 / off.p99);
    }
    return 0;
}
