// A scan whose items all print a lot, through the real program's window under Xvfb (the harness
// build of the program, its page and a check list of its own in a scratch directory).
//
// Each of the 300 items is a "command_output" check whose program prints 1.1 MB of text on
// standard output and 1.1 MB on standard error, just past the 1 MiB kept of each stream. Measured:
// the program's and the web process's peak resident memory (VmHWM), the size of the report the scan
// wrote, the time from the click on the scan button to the results shown and laid out against the
// back end's own scan of the same list (checks, events serialised as the shell does, report, reply;
// in a fresh process of its own), and the resident memory of both processes a few seconds after the
// results were shown against the same program idle (8 s after its start, without a scan).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/check_config_yaml.h"
#include "support/back_end_scan.h"
#include "support/harness_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 300;
constexpr std::size_t kBytesPerStream = 1'100'000;
constexpr auto kIdleAt = std::chrono::seconds(8);
constexpr auto kSettleAfterScan = std::chrono::seconds(3);

std::string g_display;
fs::path g_work;  // the printing program and its text, shared by every run

// The program every item starts: 1.1 MB of text lines on each output.
void write_printer(const fs::path& dir) {
    std::string text;
    for (int line = 0; text.size() < kBytesPerStream; ++line) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "line %07d of the text a configured program prints, on and on\n", line);
        text += buf;
    }
    text.resize(kBytesPerStream);
    std::ofstream(dir / "text.txt", std::ios::binary) << text;
    std::ofstream(dir / "print.sh") << "head -c " << kBytesPerStream << " " << (dir / "text.txt").string()
                                    << "\nhead -c " << kBytesPerStream << " " << (dir / "text.txt").string()
                                    << " >&2\n";
}

std::string check_list() {
    std::string text = "version: \"bench-output\"\nchecks:\n";
    for (int i = 1; i <= kItems; ++i) {
        text += "  - id: output_" + std::to_string(i) + "\n    category: " + (i % 3 ? "VDI" : "本机网络") +
                "\n    name: 大量输出 " + std::to_string(i) +
                "\n    type: command_output\n    severity: warning\n    command: sh " +
                (g_work / "print.sh").string() + "\n";
    }
    return text;
}

struct ProgramRun {
    double shown_s = 0;
    double program_peak_mib = 0, web_peak_mib = 0;
    double program_after_mib = 0, web_after_mib = 0;  // resident, settled
    double report_mib = 0;
};

// Runs the harness build of the program with `script` in its page: a scan when `scan` is set, else
// nothing (the idle figures, taken 8 s after the start).
ProgramRun run_program(bool scan) {
    const fs::path dir = g_work / (scan ? "scan" : "idle");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(ORVANE_HARNESS, dir / "orvane");
    std::ofstream(dir / "check_config.yaml") << check_list();
    std::ofstream(dir / "script.js") << (scan ? orvane::bench::timed_scan_script(kItems)
                                              : orvane::bench::kScanPagePrelude + std::string("return 0;\n"));

    const auto start = Clock::now();
    auto program = orvane::bench::start_harness(dir / "orvane", dir / "script.js", g_display, dir);
    const pid_t pid = program.pid;
    ProgramRun run;
    const pid_t web = orvane::bench::web_process(pid);
    if (scan) {
        run.shown_s = program.result["value"].get<double>();
        run.program_peak_mib = orvane::bench::status_mib(pid, "VmHWM");
        run.web_peak_mib = web > 0 ? orvane::bench::status_mib(web, "VmHWM") : 0;
        std::this_thread::sleep_for(kSettleAfterScan);
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() == ".html") {
                run.report_mib = std::max(run.report_mib, static_cast<double>(entry.file_size()) / (1 << 20));
            }
        }
    } else {
        std::this_thread::sleep_until(start + kIdleAt);
    }
    run.program_after_mib = orvane::bench::status_mib(pid, "VmRSS");
    run.web_after_mib = web > 0 ? orvane::bench::status_mib(web, "VmRSS") : 0;
    orvane::bench::finish_harness(program);
    fs::remove_all(dir);
    return run;
}

std::vector<double> g_backend_s;
std::vector<ProgramRun> g_scans, g_idle;

// The back end's own scan of the same list, in a fresh process (see back_end_scan_seconds).
void BM_BackEndScan(benchmark::State& state) {
    auto config = orvane::parse_check_config(check_list());
    if (!config) std::abort();
    const fs::path report_dir = g_work / "backend";
    for (auto _ : state) {
        fs::remove_all(report_dir);
        fs::create_directories(report_dir);
        const double s = orvane::bench::back_end_scan_seconds(*config, report_dir);
        state.SetIterationTime(s);
        g_backend_s.push_back(s);
    }
    fs::remove_all(report_dir);
}

void BM_ProgramIdle(benchmark::State& state) {
    for (auto _ : state) {
        const auto t0 = Clock::now();
        g_idle.push_back(run_program(false));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void BM_ProgramScan(benchmark::State& state) {
    for (auto _ : state) {
        ProgramRun run = run_program(true);
        state.SetIterationTime(run.shown_s);
        state.counters["program_peak_MiB"] = run.program_peak_mib;
        state.counters["web_peak_MiB"] = run.web_peak_mib;
        state.counters["report_MiB"] = run.report_mib;
        g_scans.push_back(run);
    }
}

BENCHMARK(BM_BackEndScan)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProgramIdle)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProgramScan)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double median_of(const std::vector<ProgramRun>& runs, F field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(field(r));
    return median(v);
}

}  // namespace

int main(int argc, char** argv) {
    const bool ran = orvane::bench::run_benchmarks_on_xvfb(argc, argv, g_display, [] {
        g_work = fs::temp_directory_path() / ("orvane-output-bench-" + std::to_string(getpid()));
        fs::create_directories(g_work);
        write_printer(g_work);
    });
    if (!ran) return 1;
    fs::remove_all(g_work);

    if (g_scans.empty()) return 0;
    auto get = [](double ProgramRun::*f) { return [f](const ProgramRun& r) { return r.*f; }; };
    const double shown = median_of(g_scans, get(&ProgramRun::shown_s)), backend = median(g_backend_s);
    std::printf("scan of %d items each printing %zu bytes on stdout and on stderr (median of the runs):\n", kItems,
                kBytesPerStream);
    std::printf("  program peak         %8.0f MiB (target <= 512)\n",
                median_of(g_scans, get(&ProgramRun::program_peak_mib)));
    std::printf("  web process peak     %8.0f MiB (target <= 1024)\n", median_of(g_scans, get(&ProgramRun::web_peak_mib)));
    std::printf("  report               %8.1f MiB (target <= 64)\n", median_of(g_scans, get(&ProgramRun::report_mib)));
    if (backend > 0) {
        std::printf("  results shown after  %8.2f s, back end alone %.2f s, ratio %.2f (target <= 2)\n", shown, backend,
                    shown / backend);
    }
    std::printf("  resident %lld s after the results were shown: program %.0f MiB, web process %.0f MiB",
                static_cast<long long>(kSettleAfterScan.count()),
                median_of(g_scans, get(&ProgramRun::program_after_mib)),
                median_of(g_scans, get(&ProgramRun::web_after_mib)));
    if (!g_idle.empty()) {
        std::printf(" (idle, without a scan: program %.0f MiB, web process %.0f MiB)",
                    median_of(g_idle, get(&ProgramRun::program_after_mib)),
                    median_of(g_idle, get(&ProgramRun::web_after_mib)));
    }
    std::printf("\n");
    return 0;
}
