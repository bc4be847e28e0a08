// Scans through the real program's window under Xvfb (the harness build of the program, its page
// and a check list of its own in a scratch directory).
//
// 1. Event delay: a scan of items that take 0.5 s each (`sleep 0.5`), timed from the moment the back
//    end emits each "scan-progress" event to the moment a listener in the page receives it, while
//    the page animates (the scan button's spinner) against the same scan with the page's animations
//    switched off. Prints p50, p99 and max of both and the p99 ratio.
// 2. Large scans: 1,000, 10,000 and 100,000 instant items (directory checks), timed from the click on
//    the scan button to the results shown and laid out, against the back end's own scan of the same
//    list in this process (checks, events serialised as the shell does, report, reply), three runs of
//    each. Prints the ratio of the medians and the web process's highest peak resident memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/check_config_yaml.h"
#include "support/back_end_scan.h"
#include "support/harness_process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string g_display;

// Peak resident memory (VmHWM) of the descendants of `root` whose name starts with `comm`, in MiB.
double peak_rss_mib(pid_t root, const std::string& comm) {
    const std::vector<pid_t> tree = orvane::bench::process_tree(root);
    double kib = 0;
    for (auto p = tree.begin() + 1; p != tree.end(); ++p) {  // the first is root itself
        std::ifstream status("/proc/" + std::to_string(*p) + "/status");
        bool match = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0) match = line.find(comm) != std::string::npos;
            if (match && line.rfind("VmHWM:", 0) == 0) kib += std::stod(line.substr(6));
        }
    }
    return kib / 1024.0;
}

struct ProgramRun {
    std::string out;       // everything the program printed
    json result;           // the harness's {"ok":..., "value"|"error":...}
    double web_peak_mib = 0;
};

// Runs the harness build of the program beside `check_list` with `script` in its page.
ProgramRun run_program(const std::string& check_list, const std::string& script, bool trace_events) {
    std::string tmpl = (fs::temp_directory_path() / "orvane-scan-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    const fs::path dir = tmpl;
    fs::copy_file(ORVANE_HARNESS, dir / "orvane");
    std::ofstream(dir / "check_config.yaml") << check_list;
    std::ofstream(dir / "script.js") << script;

    std::vector<std::string> env;
    if (trace_events) env.emplace_back("ORVANE_HARNESS_TRACE_EVENTS=1");
    auto program = orvane::bench::start_harness(dir / "orvane", dir / "script.js", g_display, dir, env);
    ProgramRun run;
    run.out = program.out;
    run.result = program.result;
    run.web_peak_mib = peak_rss_mib(program.pid, "WebKitWebProces");
    orvane::bench::finish_harness(program);
    fs::remove_all(dir);
    return run;
}

std::string check_list(int items, const std::function<std::string(int)>& type_and_args) {
    std::string text = "version: \"bench\"\nchecks:\n";
    for (int i = 1; i <= items; ++i) {
        text += "  - id: item_" + std::to_string(i) + "\n    category: " + (i % 3 ? "VDI" : "本机网络") +
                "\n    name: 检测项 " + std::to_string(i) + "\n    severity: warning\n" + type_and_args(i);
    }
    return text;
}

// ---- 1. event delay ----

constexpr int kSlowItems = 20;
std::map<bool, std::vector<double>> g_delays;  // animated? -> delays in ms

void BM_EventDelay(benchmark::State& state, bool animated) {
    const std::string list = check_list(kSlowItems, [](int) { return "    type: command_output\n    command: sleep 0.5\n"; });
    const std::string script = orvane::bench::kScanPagePrelude + std::string(animated ? "" : R"JS(
const still = document.createElement("style");
still.textContent = "*, *::before, *::after { animation: none !important; transition: none !important; }";
document.head.append(still);
)JS") + R"JS(
const received = [];
await window.__ORVANE__.listen("scan-progress", () => received.push(performance.timeOrigin + performance.now()));
document.querySelector("button.scan-button").click();
await waitFor("the results", () => document.querySelector(".result-panel"));
return received;
)JS";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ProgramRun run = run_program(list, script, true);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::vector<double> emitted;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream in(line);
            std::string tag, name;
            double ms = 0;
            if (in >> tag >> name >> ms && tag == "HARNESS-EMIT" && name == "scan-progress") emitted.push_back(ms);
        }
        const auto received = run.result["value"].get<std::vector<double>>();
        if (emitted.size() != received.size() || emitted.size() != 2u * kSlowItems) std::abort();
        for (size_t i = 0; i < emitted.size(); ++i) g_delays[animated].push_back(received[i] - emitted[i]);
    }
}

// ---- 2. large scans ----

// Every run's figures: the machine's other work moves single runs by a fifth or more either way.
struct LargeScan {
    std::vector<double> backend_s, page_s, web_peak_mib;
};
std::map<int, LargeScan> g_large;

std::string instant_item(int i) {
    // Three existing directories for every missing one.
    return std::string("    type: directory_exists\n    path: ") + (i % 4 == 3 ? "/nonexistent-dir" : "/tmp") + "\n";
}

void BM_BackEndScan(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto config = orvane::parse_check_config(check_list(n, instant_item));
    if (!config) std::abort();
    std::string tmpl = (fs::temp_directory_path() / "orvane-scan-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    for (auto _ : state) {
        const double s = orvane::bench::back_end_scan_seconds(*config, tmpl);
        state.SetIterationTime(s);
        g_large[n].backend_s.push_back(s);
    }
    fs::remove_all(tmpl);
}

void BM_ProgramScan(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string script = orvane::bench::timed_scan_script(n);
    for (auto _ : state) {
        ProgramRun run = run_program(check_list(n, instant_item), script, false);
        const double s = run.result["value"].get<double>();
        state.SetIterationTime(s);
        g_large[n].page_s.push_back(s);
        g_large[n].web_peak_mib.push_back(run.web_peak_mib);
        state.counters["web_peak_MiB"] = run.web_peak_mib;
    }
}

BENCHMARK_CAPTURE(BM_EventDelay, animated, true)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_EventDelay, still, false)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_BackEndScan)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_ProgramScan)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    if (!orvane::bench::run_benchmarks_on_xvfb(argc, argv, g_display)) return 1;

    if (!g_delays[true].empty() && !g_delays[false].empty()) {
        for (bool animated : {true, false}) {
            const auto& d = g_delays[animated];
            std::printf("emit-to-listener delay, %-24s %3zu events: p50 %6.1f ms, p99 %6.1f ms, max %6.1f ms\n",
                        animated ? "page animating:" : "animations switched off:", d.size(), percentile(d, 0.5),
                        percentile(d, 0.99), percentile(d, 1.0));
        }
        std::printf("p99 ratio animating / still: %.2f (target <= 1.5, and p99 < 100 ms)\n",
                    percentile(g_delays[true], 0.99) / percentile(g_delays[false], 0.99));
    }
    for (const auto& [items, s] : g_large) {
        if (s.backend_s.empty() || s.page_s.empty()) continue;
        const double page = percentile(s.page_s, 0.5), backend = percentile(s.backend_s, 0.5);
        std::printf("scan of %6d instant items (median of %zu and %zu runs): results shown after %7.2f s, back end "
                    "alone %6.2f s, ratio %5.2f (target <= 2 at 100000); web process peak %6.0f MiB (highest; "
                    "target < 1024)\n",
                    items, s.page_s.size(), s.backend_s.size(), page, backend, page / backend,
                    percentile(s.web_peak_mib, 1.0));
    }
    return 0;
}
