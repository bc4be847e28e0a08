// Walking a long result list in the real program's window under Xvfb (the harness build of the program and
// its page, a check list of 100,000 instant items in a scratch directory): the web process's resident
// memory 15 s after the results appeared, against the same 15 s after the page then walked them a view per
// frame (ORVANE_WALK_STEPS steps, 1,000 unless set), with jumps and cards opened and closed. Two runs of
// the program, one for each figure, as the harness tells nothing before its script ends. Prints both
// figures, the highest resident memory of the walk and the ratio (target <= 1.25).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kItems = 100000;
std::string g_display;

// Resident memory now (VmRSS) and at its highest (VmHWM) of the web processes under `root`, in MiB.
struct Rss {
    double now = 0, peak = 0;
};
Rss web_rss(pid_t root) {
    Rss r;
    const std::vector<pid_t> tree = orvane::bench::process_tree(root);
    for (auto p = tree.begin() + 1; p != tree.end(); ++p) {
        std::ifstream status("/proc/" + std::to_string(*p) + "/status");
        bool web = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0) web = line.find("WebKitWebProces") != std::string::npos;
            if (web && line.rfind("VmRSS:", 0) == 0) r.now += std::stod(line.substr(6)) / 1024.0;
            if (web && line.rfind("VmHWM:", 0) == 0) r.peak += std::stod(line.substr(6)) / 1024.0;
        }
    }
    return r;
}

// Runs the harness build with `script` in its page; the web process's memory once the script has ended.
Rss run_program(const std::string& script) {
    std::string tmpl = (fs::temp_directory_path() / "orvane-walk-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    const fs::path dir = tmpl;
    fs::copy_file(ORVANE_HARNESS, dir / "orvane");
    std::ofstream(dir / "check_config.yaml") << orvane::bench::results_check_list(kItems);
    std::ofstream(dir / "script.js") << script;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> env = {"DISPLAY=" + g_display, "ORVANE_HARNESS_SCRIPT=" + (dir / "script.js").string(),
                                    "ORVANE_HARNESS_HOLD=1", "HOME=" + dir.string(), "LANG=C.UTF-8"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    orvane::bench::add_bench_env(env);
    const pid_t pid = orvane::bench::spawn({(dir / "orvane").string()}, env, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    std::string text;
    char buf[65536];
    for (ssize_t n; text.find("HARNESS-WINDOW") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0;) {
        text.append(buf, static_cast<size_t>(n));
    }
    const Rss rss = web_rss(pid);
    close(in[1]);  // lets the program close its window
    while (read(out[0], buf, sizeof buf) > 0) {
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
    if (text.find("HARNESS-RESULT {\"ok\":true") == std::string::npos) {
        std::fprintf(stderr, "the page's script failed: %s\n", text.substr(0, 4000).c_str());
        std::abort();
    }
    return rss;
}

// The page's script: the scan, the results shown, then `walk` (script text), then 15 s of rest.
std::string script(const std::string& walk) {
    return R"JS(
const waitFor = async (what, probe, ms = 3600000) => {
  for (const end = Date.now() + ms; !probe();) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise(r => setTimeout(r, 20));
  }
};
const frame = () => new Promise(r => requestAnimationFrame(r));
const rest = () => new Promise(r => setTimeout(r, 15000));
await waitFor("the scan button", () => document.querySelector("button.scan-button"));
document.querySelector("button.scan-button").click();
await waitFor("the results", () => (document.querySelector(".app-footer").lastChild.textContent ?? "").startsWith("检测完成"));
await rest();
)JS" + walk + "\nawait rest();\nreturn true;\n";
}

// A view per frame down the list and back up, 40 jumps and four cards opened and closed after each pass.
std::string walk(int steps) {
    return "const STEPS = " + std::to_string(steps) + R"JS(;
const root = document.scrollingElement;
let steps = 0, seed = 12345;
while (steps < STEPS) {
  let dir = 1;
  root.scrollTop = 0;
  await frame();
  while (steps < STEPS) {
    const max = root.scrollHeight - root.clientHeight;
    if (dir === 1 && root.scrollTop >= max - 1) dir = -1;
    else if (dir === -1 && root.scrollTop <= 0) break;
    root.scrollTop += dir * root.clientHeight;
    steps++;
    await frame();
  }
  for (let k = 0; k < 40; k++) {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    root.scrollTop = (seed / 2 ** 31) * (root.scrollHeight - root.clientHeight);
    await frame();
    await frame();
    if (k % 10 === 0) {
      const main = document.querySelectorAll(".result-card-main")[2];
      if (main) { main.click(); await frame(); main.click(); await frame(); }
    }
  }
}
)JS";
}

int walk_steps() {
    const char* s = std::getenv("ORVANE_WALK_STEPS");
    return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 1000;
}

Rss g_shown, g_walked;

void BM_ResultsShown(benchmark::State& state) {
    for (auto _ : state) g_shown = run_program(script(""));
    state.counters["web_MiB"] = g_shown.now;
}

void BM_ResultsWalked(benchmark::State& state) {
    for (auto _ : state) g_walked = run_program(script(walk(walk_steps())));
    state.counters["web_MiB"] = g_walked.now;
    state.counters["web_peak_MiB"] = g_walked.peak;
}

BENCHMARK(BM_ResultsShown)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ResultsWalked)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (!orvane::bench::run_benchmarks_on_xvfb(argc, argv, g_display)) return 1;
    if (g_shown.now > 0 && g_walked.now > 0) {
        std::printf("web process, %d results: %.0f MiB once shown, %.0f MiB after %d steps of walking them (highest "
                    "%.0f MiB); ratio %.2f (target <= 1.25)\n",
                    kItems, g_shown.now, g_walked.now, walk_steps(), g_walked.peak, g_walked.now / g_shown.now);
    }
    return 0;
}
