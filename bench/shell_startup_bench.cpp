// Start-up of the real window: the time from starting the program until its page has loaded and
// run its first script, and the resident memory of the program with its web processes, for the
// program's page against the same shell showing an empty page. Both run in one Xvfb session.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness_process.h"

namespace {

namespace fs = std::filesystem;

// One start of the program: seconds from the spawn to its window marker, and the resident memory
// of its process tree at that moment.
struct Sample {
    double seconds = 0;
    double rss_mib = 0;
};

// `g_display` is set before any benchmark runs and `g_script` is written by the prepare step. The
// two sample lists are filled by the benchmarks and read by main after all of them have run.
std::string g_display;
fs::path g_script;
std::vector<Sample> g_page, g_empty;

// Resident memory of the process and all its descendants, in MiB.
double tree_rss_mib(pid_t root) {
    // VmRSS is given in kB. A process that exits between the listing and the read yields no lines
    // and adds nothing.
    double kib = 0;
    for (pid_t p : orvane::bench::process_tree(root)) {
        std::ifstream status("/proc/" + std::to_string(p) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) kib += std::stod(line.substr(6));
        }
    }
    return kib / 1024.0;
}

Sample run_once(const char* program) {
    int in[2], out[2];
    // O_CLOEXEC keeps the parent's ends out of the child, which receives only its own ends as
    // stdin and stdout. Otherwise closing in[1] would never give the program end of input.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> env = {"DISPLAY=" + g_display, "ORVANE_HARNESS_SCRIPT=" + g_script.string(),
                                    "ORVANE_HARNESS_HOLD=1", "HOME=" + fs::temp_directory_path().string(),
                                    "LANG=C.UTF-8", "ASAN_OPTIONS=detect_leaks=0"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = orvane::bench::spawn({program}, env, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    Sample s;
    std::string text;
    char buf[4096];
    for (;;) {
        // Reads until EOF or the marker. The marker is looked for in all text gathered so far,
        // since it may arrive split across reads.
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.find("HARNESS-WINDOW") != std::string::npos) break;
    }
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Checked after the time is taken, so the check costs nothing in the sample. The program is
    // held open while its memory is read.
    if (text.find("HARNESS-RESULT {\"ok\":true") == std::string::npos) {
        std::fprintf(stderr, "the page did not load: %s\n", text.c_str());
        std::abort();
    }
    s.rss_mib = tree_rss_mib(pid);
    close(in[1]);  // lets the program close its window
    // Draining to EOF lets the program finish writing and exit before waitpid reaps it.
    while (read(out[0], buf, sizeof buf) > 0) {
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return s;
}

void BM_StartToFirstScript(benchmark::State& state, const char* program, std::vector<Sample>* samples) {
    // The untimed first run is not added to the samples. Each timed run adds its manual time and a
    // sample, and the counter is the mean memory of the samples.
    run_once(program);  // warm the caches (fonts, shaders) before measuring
    for (auto _ : state) {
        Sample s = run_once(program);
        state.SetIterationTime(s.seconds);
        samples->push_back(s);
    }
    double rss = 0;
    for (const auto& s : *samples) rss += s.rss_mib;
    state.counters["rss_MiB"] = samples->empty() ? 0 : rss / static_cast<double>(samples->size());
}

BENCHMARK_CAPTURE(BM_StartToFirstScript, empty_page, ORVANE_HARNESS_EMPTY, &g_empty)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToFirstScript, program_page, ORVANE_HARNESS, &g_page)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Takes a copy so the sort leaves the caller's list alone. For an even count it gives the upper
// middle, so 10 samples give index 5.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // The script is written only once the display is known, and it returns document.readyState to
    // the harness. It is removed after the benchmarks, unless Xvfb failed to start.
    const bool ran = orvane::bench::run_benchmarks_on_xvfb(argc, argv, g_display, [] {
        g_script = fs::temp_directory_path() / ("orvane-bench-" + std::to_string(getpid()) + ".js");
        std::ofstream(g_script) << "return document.readyState;\n";
    });
    if (!ran) return 1;
    fs::remove(g_script);

    auto times = [](const std::vector<Sample>& v) {
        std::vector<double> out;
        for (const auto& s : v) out.push_back(s.seconds);
        return out;
    };
    auto rss = [](const std::vector<Sample>& v) {
        std::vector<double> out;
        for (const auto& s : v) out.push_back(s.rss_mib);
        return out;
    };
    // Ratios are printed only when both benchmarks ran, for example not when a filter left one
    // out.
    if (!g_page.empty() && !g_empty.empty()) {
        std::printf("start-to-first-script: program page %.1f ms, empty page %.1f ms, ratio %.3f (target <= 1.15)\n",
                    median(times(g_page)) * 1e3, median(times(g_empty)) * 1e3,
                    median(times(g_page)) / median(times(g_empty)));
        std::printf("resident memory with web processes: program page %.1f MiB, empty page %.1f MiB, ratio %.3f "
                    "(target <= 1.15)\n",
                    median(rss(g_page)), median(rss(g_empty)), median(rss(g_page)) / median(rss(g_empty)));
    }
    return 0;
}
