// Memory of the whole program: the proportional set size (PSS) of the program and of every process
// it starts (the web process, the network process and any other), 8 s after start while idle, and
// after a scan of 1,000 items whose results the page shows. The same figures for the same shell
// showing an empty page are the baseline. All runs share one Xvfb.
//
// PSS ("pss") is read from /proc/<pid>/smaps_rollup. It divides each shared page among every
// process on the machine that maps it, so other programs using the same libraries lower it. The
// "alone" column divides shared pages only among the program's own processes (from
// /proc/<pid>/pagemap, which needs root): the PSS the program has on a machine where nothing else
// uses WebKit, and the figure that does not move with what else runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/harness_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kScanItems = 1000;
constexpr auto kIdleAt = std::chrono::seconds(8);
constexpr auto kSettleAfterScan = std::chrono::seconds(3);
constexpr double kIdleLimitMiB = 150;
constexpr double kScanLimitMiB = 200;

// The program's processes by role, in MiB.
struct Figures {
    std::map<std::string, double> pss, alone;
    double pss_total() const { return sum(pss); }
    double alone_total() const { return sum(alone); }
    static double sum(const std::map<std::string, double>& m) {
        double t = 0;
        for (const auto& [k, v] : m) t += v;
        return t;
    }
};

std::string g_display;
fs::path g_work;
std::map<std::string, std::vector<Figures>> g_figures;  // by benchmark name

// The role a process plays: the program itself, or the kind of helper it is.
std::string role_of(pid_t pid, pid_t root) {
    if (pid == root) return "program";
    std::string comm = orvane::bench::read_file("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm.rfind("WebKitWebProces", 0) == 0) return "web";
    if (comm.rfind("WebKitNetworkPr", 0) == 0) return "network";
    return "other";
}

double smaps_rollup_pss_kib(pid_t pid) {
    std::istringstream in(orvane::bench::read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4));
    }
    return 0;
}

// The frames of the pages the process has resident (one entry per mapped page).
std::vector<std::uint64_t> resident_frames(pid_t pid) {
    std::vector<std::uint64_t> frames;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::istringstream smaps(orvane::bench::read_file(dir + "/smaps"));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::uint64_t lo = 0, hi = 0;
    for (std::string line; std::getline(smaps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            lo = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
            hi = std::stoull(line.substr(line.find('-') + 1, line.find(' ') - line.find('-') - 1), nullptr, 16);
        } else if (line.rfind("Rss:", 0) == 0 && std::stod(line.substr(4)) > 0) {
            ranges.emplace_back(lo, hi);  // mappings with nothing resident are skipped
        }
    }
    int fd = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return frames;
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::vector<std::uint64_t> entries;
    for (auto [a, b] : ranges) {
        entries.resize((b - a) / page);
        const ssize_t want = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
        if (pread(fd, entries.data(), static_cast<size_t>(want), static_cast<off_t>(a / page * 8)) != want) continue;
        for (std::uint64_t e : entries) {
            const std::uint64_t pfn = e & ((std::uint64_t{1} << 55) - 1);
            if ((e >> 63) & 1 && pfn != 0) frames.push_back(pfn);
        }
    }
    close(fd);
    return frames;
}

Figures measure_tree(pid_t root) {
    Figures f;
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> frames;
    std::unordered_map<std::uint64_t, int> mappers;  // frame -> processes of the tree mapping it
    for (pid_t p : orvane::bench::process_tree(root)) {
        const std::string role = role_of(p, root);
        f.pss[role] += smaps_rollup_pss_kib(p) / 1024.0;
        auto fr = resident_frames(p);
        std::sort(fr.begin(), fr.end());
        fr.erase(std::unique(fr.begin(), fr.end()), fr.end());
        for (auto x : fr) ++mappers[x];
        frames.emplace_back(role, std::move(fr));
    }
    const double page_mib = static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    for (const auto& [role, fr] : frames) {
        double mib = 0;
        for (auto x : fr) mib += page_mib / mappers[x];
        f.alone[role] += mib;
    }
    return f;
}

// A check list of `items` directory checks over the page's six categories; every tenth fails.
std::string scan_check_list(int items) {
    static const char* const categories[] = {"VDI", "VOI", "电子教室", "本机网络", "本机功能服务", "Windows相关"};
    std::string text = "version: \"bench-1000\"\nchecks:\n";
    for (int i = 0; i < items; ++i) {
        const bool fails = i % 10 == 9;
        text += "  - id: item_" + std::to_string(i) + "\n    category: " + categories[i % 6] +
                "\n    name: 目录检查 " + std::to_string(i) + "\n    type: directory_exists\n    severity: " +
                (i % 3 == 0 ? "error" : "warning") + "\n    path: " +
                (fails ? "/nonexistent-orvane-bench/" + std::to_string(i) : std::string("/tmp")) +
                "\n    on_fail_message: 目录不存在\n";
    }
    return text;
}

// Waits for the page's scan button, presses it and waits until the page shows all results.
const char* const kScanByClick = R"JS(
const waitFor = async (what, probe, ms = 120000) => {
  const end = Date.now() + ms;
  for (;;) {
    const found = probe();
    if (found) return found;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise(r => setTimeout(r, 20));
  }
};
const button = await waitFor("the scan button", () => document.querySelector("button.scan-button"));
button.click();
await waitFor("the results", () => {
  const footer = document.querySelector(".app-footer");
  return footer && footer.textContent.includes("检测完成 · 1000 项") && document.querySelector(".result-panel");
});
return document.querySelectorAll(".result-card").length;
)JS";

// The empty page has no button: the scan is asked for through the bridge.
const char* const kScanByBridge = R"JS(
const results = await window.__ORVANE__.invoke("start_scan");
return results.length;
)JS";

enum class Mode { idle, scan };

// One run of `program` (copied into a directory of its own for a scan, so that the 1,000-item list
// beside it is the one it reads): the figures at the moment of measuring.
Figures run_once(const char* program, Mode mode, bool program_page) {
    fs::path exe = program;
    fs::path script = g_work / "idle.js";
    if (mode == Mode::scan) {
        const fs::path dir = g_work / (program_page ? "scan-program" : "scan-empty");
        fs::create_directories(dir);
        exe = dir / "orvane";
        fs::copy_file(program, exe, fs::copy_options::overwrite_existing);
        std::ofstream(dir / "check_config.yaml") << scan_check_list(kScanItems);
        script = dir / "scan.js";
        std::ofstream(script) << (program_page ? kScanByClick : kScanByBridge);
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> env = {"DISPLAY=" + g_display, "ORVANE_HARNESS_SCRIPT=" + script.string(),
                                    "ORVANE_HARNESS_HOLD=1", "HOME=" + g_work.string(), "LANG=C.UTF-8",
                                    "ASAN_OPTIONS=detect_leaks=0"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    orvane::bench::add_bench_env(env);  // reaches both pages
    const auto start = Clock::now();
    pid_t pid = orvane::bench::spawn({exe.string()}, env, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        std::fprintf(stderr, "cannot start %s\n", exe.c_str());
        std::abort();
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.find("HARNESS-WINDOW") != std::string::npos) break;
    }
    const bool ok = mode == Mode::idle ? text.find("HARNESS-RESULT {\"ok\":true") != std::string::npos
                                       : text.find("HARNESS-RESULT {\"ok\":true,\"value\":") != std::string::npos;
    if (!ok) {
        std::fprintf(stderr, "the page did not %s: %s\n", mode == Mode::idle ? "load" : "scan", text.c_str());
        std::abort();
    }
    if (mode == Mode::idle) {
        std::this_thread::sleep_until(start + kIdleAt);
    } else {
        std::this_thread::sleep_for(kSettleAfterScan);
    }
    Figures f = measure_tree(pid);
    close(in[1]);  // lets the program close its window
    while (read(out[0], buf, sizeof buf) > 0) {
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return f;
}

void BM_Memory(benchmark::State& state, const char* key, const char* program, Mode mode, bool program_page) {
    auto& samples = g_figures[key];
    for (auto _ : state) {
        const auto t0 = Clock::now();
        samples.push_back(run_once(program, mode, program_page));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    double pss = 0, alone = 0;
    for (const auto& s : samples) {
        pss += s.pss_total();
        alone += s.alone_total();
    }
    state.counters["pss_MiB"] = samples.empty() ? 0 : pss / static_cast<double>(samples.size());
    state.counters["alone_MiB"] = samples.empty() ? 0 : alone / static_cast<double>(samples.size());
}

BENCHMARK_CAPTURE(BM_Memory, idle_empty_page, "idle_empty_page", ORVANE_HARNESS_EMPTY, Mode::idle, false)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Memory, idle_program_page, "idle_program_page", ORVANE_HARNESS, Mode::idle, true)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Memory, scan_empty_page, "scan_empty_page", ORVANE_HARNESS_EMPTY, Mode::scan, false)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Memory, scan_program_page, "scan_program_page", ORVANE_HARNESS, Mode::scan, true)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

// The run with the median total of each column's kind, so that one row's parts add up.
const Figures* median_run(const std::vector<Figures>& v, bool alone) {
    if (v.empty()) return nullptr;
    std::vector<const Figures*> sorted;
    for (const auto& f : v) sorted.push_back(&f);
    std::sort(sorted.begin(), sorted.end(), [alone](const Figures* a, const Figures* b) {
        return alone ? a->alone_total() < b->alone_total() : a->pss_total() < b->pss_total();
    });
    return sorted[sorted.size() / 2];
}

void print_table(const char* title, const char* empty_name, const char* program_name, double limit) {
    std::printf("\n%s (MiB, median of the runs)\n", title);
    std::printf("  %-14s %-6s %9s %9s %9s %9s %9s\n", "page", "kind", "program", "web", "network", "other",
                "total");
    double program_totals[2] = {0, 0}, empty_totals[2] = {0, 0};
    for (const char* name : {empty_name, program_name}) {
        auto it = g_figures.find(name);
        if (it == g_figures.end()) continue;
        for (bool alone : {false, true}) {
            const Figures* f = median_run(it->second, alone);
            if (!f) continue;
            const auto& m = alone ? f->alone : f->pss;
            auto get = [&m](const char* k) {
                auto i = m.find(k);
                return i == m.end() ? 0.0 : i->second;
            };
            const double total = alone ? f->alone_total() : f->pss_total();
            (name == program_name ? program_totals : empty_totals)[alone ? 1 : 0] = total;
            std::printf("  %-14s %-6s %9.1f %9.1f %9.1f %9.1f %9.1f\n",
                        name == program_name ? "program page" : "empty page", alone ? "alone" : "pss", get("program"),
                        get("web"), get("network"), get("other"), total);
        }
    }
    for (int k = 0; k < 2; ++k) {
        if (program_totals[k] <= 0) continue;
        std::printf("  program page %s total %.1f MiB: %s (limit %.0f MiB); ratio to the empty page %.3f\n",
                    k ? "alone" : "pss", program_totals[k], program_totals[k] <= limit ? "within" : "OVER", limit,
                    empty_totals[k] > 0 ? program_totals[k] / empty_totals[k] : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool ran = orvane::bench::run_benchmarks_on_xvfb(argc, argv, g_display, [] {
        g_work = fs::temp_directory_path() / ("orvane-memory-bench-" + std::to_string(getpid()));
        fs::create_directories(g_work);
        std::ofstream(g_work / "idle.js") << "return document.readyState;\n";
        if (geteuid() != 0) std::fprintf(stderr, "not root: the \"alone\" figures need /proc/<pid>/pagemap frames\n");
    });
    if (!ran) return 1;
    fs::remove_all(g_work);

    print_table("PSS 8 s after start, idle", "idle_empty_page", "idle_program_page", kIdleLimitMiB);
    print_table("PSS after a 1,000-item scan, results shown", "scan_empty_page", "scan_program_page",
                kScanLimitMiB);
    return 0;
}
