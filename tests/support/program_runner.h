#pragma once
// The real program as a child process: started with exactly the given environment, its output
// collected, and under Xvfb with the in-process test harness running a script in its page.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::test {

struct ProgramOutcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Asked while the program runs (at least every 100 ms, and whenever it printed something) with
// what it printed so far; once it answers true, the program's standard input is closed.
using CloseInputWhen = std::function<bool(const ProgramOutcome& so_far)>;

// Runs argv[0] (searched in PATH) with exactly `env`, in a process group of its own. Standard
// input is /dev/null, or, with `close_input_when`, a pipe held open until that answers true. A
// watchdog kills the group after `limit`, so a hung window cannot stall the test run.
ProgramOutcome run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const CloseInputWhen& close_input_when = {},
                           std::chrono::seconds limit = std::chrono::seconds(120));

std::vector<std::string> lines_of(const std::string& text);

// The start of a harness script: `waitFor(what, probe, ms)`, a bounded wait for a condition of the
// page, and `text(selector)`, the text of an element or null.
inline constexpr const char* kPageScriptHelpers = R"JS(
const waitFor = async (what, probe, ms = 60000) => {
  const end = Date.now() + ms;
  for (;;) {
    const found = probe();
    if (found) return found;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise(r => setTimeout(r, 20));
  }
};
const text = (sel, root = document) => { const e = root.querySelector(sel); return e ? e.textContent : null; };
)JS";

// A copy of `program` named "orvane" in `dir`, so that its check list (and everything else it
// keeps beside itself) is the test's.
std::filesystem::path install_program(const char* program, const std::filesystem::path& dir);

void write_text(const std::filesystem::path& p, const std::string& text);
std::string read_text(const std::filesystem::path& p);

// ASan without leak checks (GTK and fontconfig keep caches for the life of the process), HOME,
// LANG=C.UTF-8 and PATH.
std::vector<std::string> program_base_env();

// Not root and pkexec present: the program would relaunch itself through pkexec.
bool would_relaunch();

// The harness's report of one run under Xvfb.
struct HarnessRun {
    ProgramOutcome outcome;
    nlohmann::json result;  // {"ok":..., "value"|"error":...}, null when none was printed
    nlohmann::json window;
    bool xvfb_failed = false;  // xvfb-run is missing or its X server did not start
};

// Runs the harness build of the program at `exe` under xvfb-run with `script` (written beside
// it) in its page, for at most `limit`. `env` is added to program_base_env().
HarnessRun run_harness(const std::filesystem::path& exe, const std::string& script,
                       const std::vector<std::string>& env = {}, const CloseInputWhen& close_input_when = {},
                       std::chrono::seconds limit = std::chrono::seconds(120));

// Whether what the program printed so far holds the harness's result line.
bool harness_result_printed(const ProgramOutcome& so_far);

}  // namespace orvane::test
