/*
 * Runs a program as a child through posix_spawnp in its own process group. It drains the child's
 * standard output and error through pipes with poll until both reach end of file or a deadline
 * passes, optionally closing a stdin pipe when a caller's predicate says so, then reaps it. The
 * harness path writes a script beside the executable and runs it under xvfb-run with the script's
 * path in the environment. It then picks the JSON result and window reports out of prefixed output
 * lines. The rest are small file, environment and PATH helpers.
 */
#include "support/program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvane::test {

namespace fs = std::filesystem;

ProgramOutcome run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const CloseInputWhen& close_input_when, std::chrono::seconds limit) {
    ProgramOutcome o;
    int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
    // Every pipe end is close-on-exec; the child keeps only the copies its file actions duplicate
    // onto 0, 1 and 2, since dup2 clears that flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        (close_input_when && pipe2(in_pipe, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "pipe2 failed";
        return o;
    }
    // Our end of the input pipe: a program that ends first must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (close_input_when) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new group whose id is the child's pid, so kill(-pid) below also reaches what the child
    // starts, such as the X server.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, a[0], &actions, &attr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent drops its write ends at once; otherwise its reads would never see end of file
    // after the child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    int input = in_pipe[1];
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (input >= 0) close(input);
        return o;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&o.out, &o.err};
    int open_fds = 2;
    while (open_fds > 0) {
        // Checked on every pass; poll's 100 ms timeout keeps passes coming while the child prints
        // nothing.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            ADD_FAILURE() << "the program did not end within " << limit.count() << " s";
            break;
        }
        if (poll(fds, 2, 100) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts too, so a pipe closed with nothing left reads 0 and is marked closed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
        // Asked on every pass until it first answers true; the input is closed only once.
        if (input >= 0 && close_input_when(o)) {
            close(input);
            input = -1;
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    if (input >= 0) close(input);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gets 128 plus its number, so one killed by the watchdog's SIGKILL
    // reports 137.
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

// getline splits on '\n': "a\nb\n" gives two lines with no trailing empty one, "" gives none, and
// any '\r' stays in its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

fs::path install_program(const char* program, const fs::path& dir) {
    fs::path target = dir / "orvane";
    // copy_file with default options throws if the target already exists, so each directory takes
    // one install.
    fs::copy_file(program, target);
    return target;
}

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> program_base_env() {
    std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0", "HOME=" + fs::temp_directory_path().string(),
                                    "LANG=C.UTF-8"};
    // PATH is passed on only when the test itself has one.
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return env;
}

// Uses the effective user id, and only checks that pkexec is executable.
bool would_relaunch() { return geteuid() != 0 && access("/usr/bin/pkexec", X_OK) == 0; }

namespace {

bool in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    // Empty PATH entries are skipped.
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

constexpr std::string_view kResultPrefix = "HARNESS-RESULT ";
constexpr std::string_view kWindowPrefix = "HARNESS-WINDOW ";

}  // namespace

bool harness_result_printed(const ProgramOutcome& so_far) {
    return so_far.out.find(kResultPrefix) != std::string::npos;
}

HarnessRun run_harness(const fs::path& exe, const std::string& script, const std::vector<std::string>& env,
                       const CloseInputWhen& close_input_when, std::chrono::seconds limit) {
    HarnessRun run;
    // Both must be found before anything is written or started; otherwise outcome keeps its exit
    // code of -1.
    if (!in_path("xvfb-run") || !in_path("Xvfb")) {
        run.xvfb_failed = true;
        return run;
    }
    const fs::path script_file = exe.parent_path() / "script.js";
    write_text(script_file, script);
    auto all_env = program_base_env();
    all_env.insert(all_env.end(), env.begin(), env.end());
    all_env.push_back("ORVANE_HARNESS_SCRIPT=" + script_file.string());
    run.outcome = run_program({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", exe.string()}, all_env,
                              close_input_when, limit);
    for (const auto& line : lines_of(run.outcome.out)) {
        // A later line with the same prefix replaces an earlier one; json::parse throws on a line
        // that is not valid JSON.
        if (line.rfind(kResultPrefix, 0) == 0) run.result = nlohmann::json::parse(line.substr(kResultPrefix.size()));
        if (line.rfind(kWindowPrefix, 0) == 0) run.window = nlohmann::json::parse(line.substr(kWindowPrefix.size()));
    }
    // xvfb-run's own failures ("Xvfb failed to start", a missing xauth) begin with its name; an X
    // server that died at once leaves the program without a display.
    run.xvfb_failed = run.outcome.err.find("xvfb-run: error:") != std::string::npos ||
                      (run.result.is_null() && run.outcome.err.find("failed to open the display") != std::string::npos);
    return run;
}

}  // namespace orvane::test
