/*
 * Runs the real program under a virtual X server for the benchmarks. `spawn` starts a process with
 * a chosen stdin, stdout and whole environment. `start_xvfb` and `stop_xvfb` bracket the session
 * whose display `run_benchmarks_on_xvfb` hands to the benchmarks. `start_harness` launches the
 * program with a page script, reads its output up to the window marker and checks its result line,
 * and `finish_harness` must follow to close, drain and reap it. The /proc readers find a process's
 * descendants, their memory and the web process, and the two text builders make a check list and a
 * page script that times a scan.
 */
#include "harness_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

namespace orvane::bench {

namespace fs = std::filesystem;

// A descriptor of -1 leaves that stream as the parent has it, while stderr always goes to
// /dev/null. `env` is the child's whole environment. The char pointers borrow the strings in
// `argv` and `env`, so those must outlive the call. Returns -1 when the spawn fails.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd, int out_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool start_xvfb(Xvfb& xvfb) {
    // Xvfb writes the display number it picked to the pipe once it accepts clients.
    int fd[2];
    // The pipe has no O_CLOEXEC so that Xvfb inherits the write end. The parent closes its own
    // copy, so the read ends with nothing if Xvfb dies before writing.
    if (pipe(fd) != 0) return false;
    xvfb.pid = spawn({"Xvfb", "-displayfd", std::to_string(fd[1]), "-screen", "0", "1280x1024x24", "-nolisten",
                      "tcp"},
                     {}, -1, -1);
    close(fd[1]);
    char buf[32] = {};
    ssize_t n = read(fd[0], buf, sizeof buf - 1);
    close(fd[0]);
    if (xvfb.pid < 0 || n <= 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return false;
    }
    std::string number(buf, static_cast<size_t>(n));
    // Without a newline find gives npos and the whole text is kept, so "99\n" or "99" both become
    // ":99".
    number.resize(std::min(number.size(), number.find('\n')));
    xvfb.display.assign(1, ':').append(number);
    return true;
}

void stop_xvfb(const Xvfb& xvfb) {
    kill(xvfb.pid, SIGTERM);
    waitpid(xvfb.pid, nullptr, 0);
}

// Each whitespace-separated word of ORVANE_BENCH_ENV is added as one environment entry, so a value
// cannot hold a space.
void add_bench_env(std::vector<std::string>& env) {
    if (const char* extra = std::getenv("ORVANE_BENCH_ENV")) {
        std::istringstream words(extra);
        for (std::string word; words >> word;) env.push_back(word);
    }
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The name in /proc/<pid>/stat is in parentheses and may hold spaces or ')', so the state and
// parent pid are read after the last ')'. The root comes first and its descendants follow
// depth-first, and the root is listed even if it has gone.
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string line = read_file(entry.path() / "stat");
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        children[ppid].push_back(std::stoi(name));
    }
    std::vector<pid_t> all, todo = {root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        all.push_back(p);
        for (pid_t c : children[p]) todo.push_back(c);
    }
    return all;
}

// /proc status gives these fields in kB. Returns 0 when the field or the process is not there.
double status_mib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

pid_t web_process(pid_t program) {
    const auto tree = process_tree(program);
    // Starts after the root, which process_tree puts first. The kernel cuts comm to 15 characters,
    // hence the shortened prefix. The first match is returned, or -1.
    for (auto p = tree.begin() + 1; p != tree.end(); ++p) {
        if (read_file("/proc/" + std::to_string(*p) + "/comm").rfind("WebKitWebProces", 0) == 0) return *p;
    }
    return -1;
}

// Page-script prelude using top-level await: waitFor polls every 10 ms and by default gives up
// after 1,800,000 ms, that is 30 minutes.
const char* const kScanPagePrelude = R"JS(
const waitFor = async (what, probe, ms = 1800000) => {
  for (const end = Date.now() + ms; !probe();) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise(r => setTimeout(r, 10));
  }
};
await waitFor("the scan button", () => document.querySelector("button.scan-button"));
)JS";

std::string results_check_list(int items) {
    std::string text = "version: \"bench\"\nchecks:\n";
    // Every third item (i % 3 == 0) gets the second category. Items 3, 7, 11 and so on (i % 4 ==
    // 3) point at a missing directory, and the rest point at /tmp.
    for (int i = 1; i <= items; ++i) {
        text += "  - id: item_" + std::to_string(i) + "\n    category: " + (i % 3 ? "VDI" : "本机网络") +
                "\n    name: 检测项 " + std::to_string(i) + "\n    severity: warning\n    type: directory_exists\n" +
                "    path: " + (i % 4 == 3 ? "/nonexistent-dir" : "/tmp") + "\n";
    }
    return text;
}

// The wait ends when the footer's last child reads the completion text built with `items`. Reading
// the body's height forces style and layout, so those count in the seconds returned.
std::string timed_scan_script(int items) {
    return kScanPagePrelude + std::string(R"JS(
const done = "检测完成 · )JS") + std::to_string(items) + R"JS( 项";
const t0 = performance.now();
document.querySelector("button.scan-button").click();
await waitFor("the results", () => document.querySelector(".result-panel") &&
  document.querySelector(".app-footer").lastChild.textContent === done);
void document.body.getBoundingClientRect().height;  // style and layout of the shown results
return (performance.now() - t0) / 1000;
)JS";
}

// The extra entries, PATH and ORVANE_BENCH_ENV words are appended in that order. Aborts if the
// spawn fails or the result is not ok. Returns with both pipes still open.
HarnessRun start_harness(const fs::path& exe, const fs::path& script, const std::string& display,
                         const fs::path& home, const std::vector<std::string>& extra_env) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> env = {"DISPLAY=" + display, "ORVANE_HARNESS_SCRIPT=" + script.string(),
                                    "ORVANE_HARNESS_HOLD=1", "HOME=" + home.string(), "LANG=C.UTF-8"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    add_bench_env(env);
    HarnessRun run;
    run.pid = spawn({exe.string()}, env, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    run.stdin_fd = in[1];
    run.stdout_fd = out[0];
    if (run.pid < 0) {
        std::fprintf(stderr, "cannot start %s\n", exe.c_str());
        std::abort();
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(run.stdout_fd, buf, sizeof buf);
        if (n <= 0) break;
        run.out.append(buf, static_cast<size_t>(n));
        if (run.out.find("HARNESS-WINDOW") != std::string::npos) break;
    }
    constexpr std::string_view kTag = "HARNESS-RESULT ";
    const auto at = run.out.find(kTag);
    if (at != std::string::npos) {
        const auto from = at + kTag.size();
        // Without exceptions a bad line parses to a discarded value, which is not an object, so
        // the check below aborts. With no newline the rest of the output is taken.
        run.result = nlohmann::json::parse(run.out.substr(from, run.out.find('\n', at) - from), nullptr, false);
    }
    if (!run.result.is_object() || !run.result.value("ok", false)) {
        std::fprintf(stderr, "the page's script failed: %s\n", run.out.substr(0, 4000).c_str());
        std::abort();
    }
    return run;
}

// Closing stdin lets the program close its window. Draining to EOF keeps it from blocking on a
// full pipe before waitpid reaps it.
void finish_harness(HarnessRun& run) {
    close(run.stdin_fd);
    char buf[65536];
    while (read(run.stdout_fd, buf, sizeof buf) > 0) {
    }
    close(run.stdout_fd);
    waitpid(run.pid, nullptr, 0);
    run.stdin_fd = run.stdout_fd = -1;
}

}  // namespace orvane::bench

namespace orvane::bench {

// Initialize comes first so it takes its own flags out of argv. `prepare` runs once the display is
// known. Returns false only when Xvfb will not start.
bool run_benchmarks_on_xvfb(int& argc, char** argv, std::string& display, const std::function<void()>& prepare) {
    benchmark::Initialize(&argc, argv);
    Xvfb xvfb;
    if (!start_xvfb(xvfb)) return false;
    display = xvfb.display;
    if (prepare) prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_xvfb(xvfb);
    return true;
}

}  // namespace orvane::bench
