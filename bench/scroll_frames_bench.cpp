// Scrolling fast through a result list in the real program's window under Xvfb (the harness build of the
// program and its page, a check list of instant items in a scratch directory): the time between two
// animation frames while the page's script scrolls the window 700 px a frame, in bursts of
// ORVANE_SCROLL_FRAMES frames (60 unless set) with a rest of 3 s after each, five bursts a run, turning
// back at either end of the page. For 200, 2,000 and 100,000 items (ORVANE_SCROLL_ITEMS, a comma-separated
// list, to choose others), three kinds of run:
//   page           the results with the collector prompt, as a user has them;
//   page_no_prompt the same with the prompt turned off (the harness's test flag `__orvaneCollectorPromptOff`);
//   plain          the baseline: the same scan, then the results hidden and the page left as an empty
//                  document of the same height (the page's own scroll handling kept out), so that only
//                  the drawing of the results is missing.
// With ORVANE_SCROLL_STYLE set, a fourth kind, page_styled, is the page with that style sheet added, so
// that a change of the look can be weighed in the same run without a rebuild.
// The kinds run in turns, ORVANE_SCROLL_RUNS runs each (3 unless set), the order changing from round to
// round, so that the load of the machine weighs on all alike. Prints, per list size and kind, the median
// over the runs of each run's median and 99th percentile frame time, their ratios to the plain page
// (target: median <= 1.5x, p99 <= 2.5x) and the prompt's p99 ratio, page / page_no_prompt (target <= 1.1).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/harness_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBursts = 5;
std::string g_display;

enum class Kind { page, page_no_prompt, plain, page_styled };
const char* kind_name(Kind k) {
    switch (k) {
        case Kind::page: return "page";
        case Kind::page_no_prompt: return "page_no_prompt";
        case Kind::plain: return "plain";
        case Kind::page_styled: return "page_styled";
    }
    return "";
}

int env_int(const char* name, int fallback) {
    const char* s = std::getenv(name);
    return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : fallback;
}

std::vector<int> list_sizes() {
    std::vector<int> sizes;
    const char* s = std::getenv("ORVANE_SCROLL_ITEMS");
    std::stringstream in(s != nullptr && *s != '\0' ? s : "200,2000,100000");
    for (std::string n; std::getline(in, n, ',');)
        if (std::atoi(n.c_str()) > 0) sizes.push_back(std::atoi(n.c_str()));
    return sizes;
}

std::string style_sheet() {
    const char* s = std::getenv("ORVANE_SCROLL_STYLE");
    return s != nullptr ? s : "";
}

// The page's script: the scan, the results shown and 5 s of rest, then the bursts of scrolling; answers
// the time between each two frames of a burst, in milliseconds.
std::string script(Kind kind, int items, int frames) {
    std::string s = orvane::bench::kScanPagePrelude;
    if (kind == Kind::page_no_prompt) s += "window.__orvaneCollectorPromptOff = true;\n";
    s += "const ITEMS = " + std::to_string(items) + ", BURSTS = " + std::to_string(kBursts) +
         ", FRAMES = " + std::to_string(frames) + ", PLAIN = " + (kind == Kind::plain ? "true" : "false") +
         ", STYLE = " + nlohmann::json(kind == Kind::page_styled ? style_sheet() : "").dump() + R"JS(;
const frame = () => new Promise(r => requestAnimationFrame(r));
const rest = (ms) => new Promise(r => setTimeout(r, ms));
if (STYLE) document.head.appendChild(document.createElement("style")).textContent = STYLE;
document.querySelector("button.scan-button").click();
await waitFor("the results", () => document.querySelector(".result-panel") &&
  document.querySelector(".app-footer").lastChild.textContent === `检测完成 · ${ITEMS} 项`);
const root = document.scrollingElement;
if (PLAIN) {
  // An empty document as tall as the results: their scroll handling kept out, then the results hidden.
  const height = root.scrollHeight;
  window.addEventListener("scroll", (e) => e.stopImmediatePropagation(), { capture: true });
  document.getElementById("root").style.display = "none";
  const plain = document.body.appendChild(document.createElement("div"));
  plain.style.height = `${height}px`;
}
await rest(5000);
const gaps = [];
let down = true;
for (let b = 0; b < BURSTS; b++) {
  let last = await frame();
  for (let i = 0; i < FRAMES; i++) {
    if (down && root.scrollTop + innerHeight >= root.scrollHeight - 1) down = false;
    else if (!down && root.scrollTop <= 0) down = true;
    root.scrollTop += down ? 700 : -700;
    const t = await frame();
    gaps.push(t - last);
    last = t;
  }
  await rest(3000);
}
return gaps;
)JS";
    return s;
}

std::vector<double> run_program(Kind kind, int items, int frames) {
    std::string tmpl = (fs::temp_directory_path() / "orvane-scroll-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    const fs::path dir = tmpl;
    fs::copy_file(ORVANE_HARNESS, dir / "orvane");
    std::ofstream(dir / "check_config.yaml") << orvane::bench::results_check_list(items);
    std::ofstream(dir / "script.js") << script(kind, items, frames);
    orvane::bench::HarnessRun run = orvane::bench::start_harness(dir / "orvane", dir / "script.js", g_display, dir);
    orvane::bench::finish_harness(run);
    fs::remove_all(dir);
    return run.result["value"].get<std::vector<double>>();
}

struct Figures {
    double p50 = 0, p99 = 0;
};
// Nearest-rank percentiles.
double rank(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Per list size and kind: each run's median and 99th percentile.
std::map<int, std::map<Kind, std::vector<Figures>>> g_runs;

void BM_Scroll(benchmark::State& state, Kind kind, int items) {
    std::vector<double> gaps;
    for (auto _ : state) gaps = run_program(kind, items, env_int("ORVANE_SCROLL_FRAMES", 60));
    const Figures f{rank(gaps, 0.50), rank(gaps, 0.99)};
    g_runs[items][kind].push_back(f);
    state.counters["frame_p50_ms"] = f.p50;
    state.counters["frame_p99_ms"] = f.p99;
}

// The median over the runs of one kind.
Figures over_runs(const std::vector<Figures>& runs) {
    std::vector<double> p50, p99;
    for (const Figures& f : runs) {
        p50.push_back(f.p50);
        p99.push_back(f.p99);
    }
    return {rank(p50, 0.5), rank(p99, 0.5)};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = env_int("ORVANE_SCROLL_RUNS", 3);
    std::vector<Kind> kinds = {Kind::page, Kind::plain, Kind::page_no_prompt};
    if (!style_sheet().empty()) kinds.push_back(Kind::page_styled);
    // Round r runs the kinds rotated by r, every list size in each round.
    for (int r = 0; r < runs; ++r) {
        for (int items : list_sizes()) {
            for (size_t k = 0; k < kinds.size(); ++k) {
                const Kind kind = kinds[(k + static_cast<size_t>(r)) % kinds.size()];
                const std::string name = std::string("BM_Scroll/") + kind_name(kind) + "/" + std::to_string(items);
                benchmark::RegisterBenchmark(name.c_str(),
                                             [kind, items](benchmark::State& s) { BM_Scroll(s, kind, items); })
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond);
            }
        }
    }
    if (!orvane::bench::run_benchmarks_on_xvfb(argc, argv, g_display)) return 1;
    for (auto& [items, by_kind] : g_runs) {
        if (by_kind[Kind::plain].empty()) continue;
        const Figures plain = over_runs(by_kind[Kind::plain]);
        std::printf("%d items, 700 px a frame, median of %zu runs: plain page median %.1f ms, p99 %.1f ms\n", items,
                    by_kind[Kind::plain].size(), plain.p50, plain.p99);
        for (Kind kind : kinds) {
            if (kind == Kind::plain || by_kind[kind].empty()) continue;
            const Figures f = over_runs(by_kind[kind]);
            std::printf("  %-15s median %.1f ms (%.2fx, target <= 1.5), p99 %.1f ms (%.2fx, target <= 2.5)\n",
                        kind_name(kind), f.p50, f.p50 / plain.p50, f.p99, f.p99 / plain.p99);
        }
        if (!by_kind[Kind::page].empty() && !by_kind[Kind::page_no_prompt].empty())
            std::printf("  collector prompt: p99 ratio page / page_no_prompt %.2f (target <= 1.1)\n",
                        over_runs(by_kind[Kind::page]).p99 / over_runs(by_kind[Kind::page_no_prompt]).p99);
    }
    return 0;
}
