// Writes beside the program cut off by a kill: a real child process makes a report, a check list or
// a program download and is killed with SIGKILL when it enters a chosen system call (it runs under
// ptrace, which stops it there). After the program's next start nothing of the write is left, and
// the file it was to replace is unchanged.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/check_config.h"
#include "config/check_config_yaml.h"
#include "config/config_file.h"
#include "engine/report.h"
#include "online/app_updater.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "startup.h"
#include "support/fake_exe_path.h"
#include "support/program_runner.h"
#include "support/scratch_dir.h"
#include "support/scripted_server.h"
#include "util/path_text.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(path_to_utf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

// Whether the file system of `dir` makes files without a name (elsewhere a new temporary file has
// its name from the start, and only the sweep at the next start removes it).
bool makes_nameless_files(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

enum class Stop { reached, ended, untraceable };

// Runs `write` in a forked child traced by this process, and kills the child with SIGKILL as it
// enters the first system call among `calls`.
Stop kill_on_entering(const std::vector<long>& calls, const std::function<void()>& write) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) std::_Exit(90);
        ::raise(SIGSTOP);
        write();
        std::_Exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return Stop::untraceable;
    Stop stop = Stop::untraceable;
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0) {
        stop = Stop::ended;
        long pass_on = 0;  // a signal for the child, passed on
        while (::ptrace(PTRACE_SYSCALL, child, nullptr, pass_on) == 0 && ::waitpid(child, &status, 0) == child &&
               WIFSTOPPED(status)) {
            pass_on = 0;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                pass_on = WSTOPSIG(status);
                continue;
            }
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY &&
                std::find(calls.begin(), calls.end(), static_cast<long>(info.entry.nr)) != calls.end()) {
                stop = Stop::reached;
                break;
            }
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return stop;
}

// The points a write is killed at: data written, not yet flushed; flushed, not yet named; named,
// not yet in the target's place.
struct Point {
    const char* what;
    std::vector<long> calls;
    bool named;  // whether the temporary file has its name by then
};

const std::vector<Point>& points() {
    static const std::vector<Point> all = {
        {"on flushing", {SYS_fsync}, false},
        {"on naming", {SYS_linkat}, false},
        {"on taking the target's place",
         {
#ifdef SYS_rename
             SYS_rename,
#endif
#ifdef SYS_renameat
             SYS_renameat,
#endif
             SYS_renameat2},
         true},
    };
    return all;
}

TEST(KilledWrite, NothingIsLeftAfterTheNextStart) {
    test::ScratchDir dir;
    const fs::path program = test::install_program(ORVANE_PROGRAM, dir.path());
    const test::FakeExePath exe(program);
    CheckConfig old_list = fallback_check_config();
    old_list.version = "old";
    const std::string old_text = write_check_config(old_list).value();
    test::write_text(dir / "check_config.yaml", old_text);
    const std::vector<std::string> before = names_in(dir.path());
    const bool nameless = makes_nameless_files(dir.path());

    struct Kind {
        const char* what;
        std::function<bool(std::string_view target)> is_target;
        std::function<void()> write;
    };
    const Kind kinds[] = {
        {"report", is_report_file_name,
         [&] { (void)export_html_report({}, old_list, dir.path(), system_clock()); }},
        {"check list", [](std::string_view target) { return target == "check_config.yaml"; },
         [&] {
             CheckConfig list = fallback_check_config();
             list.version = "new";
             (void)save_config(list, exe);
         }},
        {"program download", [](std::string_view target) { return target == "orvane_v1.0.2.exe"; },
         [&] {
             // The server runs in the child, on threads that are not traced.
             test::ScriptedServer server;
             server.route("/u/latest.json",
                          test::Reply::response(200, "", R"({"version":"1.0.2","filename":"new.exe"})"));
             server.route("/u/new.exe", test::Reply::response(200, "", std::string(200 * 1024, 'M')));
             AppUpdateConfig section;
             section.enabled = true;
             section.manifest_url = server.url("/u/latest.json");
             UpdateContext context;
             context.exe = &exe;
             (void)download_update(section, context);
         }},
    };
    for (const auto& kind : kinds) {
        for (const auto& point : points()) {
            SCOPED_TRACE(std::string(kind.what) + " killed " + point.what);
            const Stop stop = kill_on_entering(point.calls, kind.write);
            if (stop == Stop::untraceable) GTEST_SKIP() << "this system lets no process trace its child";
            ASSERT_EQ(stop, Stop::reached);

            std::vector<std::string> left;
            for (const auto& name : names_in(dir.path()))
                if (std::find(before.begin(), before.end(), name) == before.end()) left.push_back(name);
            if (point.named || !nameless) {
                // Killed with the temporary file named: it is there, and it is ours.
                ASSERT_EQ(left.size(), 1u);
                const auto target = temporary_sibling_target(left[0]);
                ASSERT_TRUE(target) << left[0];
                EXPECT_TRUE(kind.is_target(*target)) << left[0];
            } else {
                // Killed before it was complete and named: nothing of it was ever in the folder.
                EXPECT_EQ(left, std::vector<std::string>{});
            }

            // The next start.
            if (test::would_relaunch()) {
                remove_abandoned_writes(exe);
            } else {
                const auto started = test::run_program({program.string()}, test::program_base_env());
                EXPECT_EQ(started.exit_code, 101) << started.err;  // no display: the window fails
            }
            EXPECT_EQ(names_in(dir.path()), before);
            EXPECT_EQ(test::read_text(dir / "check_config.yaml"), old_text);
        }
    }
}

}  // namespace
}  // namespace orvane
