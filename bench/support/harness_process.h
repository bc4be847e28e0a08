// Process helpers shared by the benchmarks that drive the real program under Xvfb: starting a
// program, starting an Xvfb of its own for the run, and finding the processes a program starts.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::bench {

// Starts argv[0] (looked up in PATH) with exactly `env` as its environment; stdin and stdout come
// from `in_fd` and `out_fd` when they are not negative, stderr goes to /dev/null. -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd, int out_fd);

// Appends the settings of ORVANE_BENCH_ENV ("NAME=value NAME=value"), so that an environment
// variable's effect on the program can be tried without a rebuild.
void add_bench_env(std::vector<std::string>& env);

// An Xvfb started for one benchmark run, with the display it chose (":N").
struct Xvfb {
    pid_t pid = -1;
    std::string display;
};

// Starts Xvfb with -displayfd and waits for its display number. Prints "cannot start Xvfb" to
// stderr when it does not come up; false when it cannot start at all.
bool start_xvfb(Xvfb& xvfb);
void stop_xvfb(const Xvfb& xvfb);
// Runs the benchmarks named on the command line on an Xvfb display of their own: `display` is set
// and `prepare` called before they start; the display is gone when this returns. False when Xvfb
// cannot start (nothing ran then).
bool run_benchmarks_on_xvfb(int& argc, char** argv, std::string& display, const std::function<void()>& prepare = {});

// The whole file, or an empty string when it cannot be read.
std::string read_file(const std::filesystem::path& p);

// `root` first, then all its descendants as /proc shows them now.
std::vector<pid_t> process_tree(pid_t root);

// A field of /proc/<pid>/status ("VmRSS", "VmHWM") in MiB; 0 when the process is gone.
double status_mib(pid_t pid, const std::string& field);

// The web process `program` started (the first descendant of that name), or -1.
pid_t web_process(pid_t program);

// The start of a page script: `waitFor(what, probe, ms)` polls until `probe()` holds (30 minutes at
// most), and the page's scan button is awaited.
extern const char* const kScanPagePrelude;

// A check list of `items` instant directory tests in two categories ("VDI" and "本机网络"), every
// fourth of them failing: the long result list that the walking benchmarks scroll through.
std::string results_check_list(int items);

// A page script that presses the scan button and answers the seconds until the results of `items`
// items are shown and laid out.
std::string timed_scan_script(int items);

// The harness build of the program, held open after its page script has finished.
struct HarnessRun {
    pid_t pid = -1;
    int stdin_fd = -1;  // closing it lets the program close its window
    int stdout_fd = -1;
    std::string out;         // what it printed up to its HARNESS-WINDOW line
    nlohmann::json result;   // the script's {"ok":true,"value":...}
};

// Starts `exe` with `script` in its page (DISPLAY, HOME=`home`, LANG=C.UTF-8, PATH, `extra_env` and
// ORVANE_BENCH_ENV) and waits until the script has finished; aborts with the program's output when
// the script failed.
HarnessRun start_harness(const std::filesystem::path& exe, const std::filesystem::path& script,
                         const std::string& display, const std::filesystem::path& home,
                         const std::vector<std::string>& extra_env = {});

// Lets the program close its window and waits for it to end.
void finish_harness(HarnessRun& run);

}  // namespace orvane::bench
