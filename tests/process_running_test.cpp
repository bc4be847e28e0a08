/*
 * Tests ProcessRunningChecker against three process lists: the live system list holding a spawned
 * copy of an idle helper, a per-process directory tree built in a scratch directory and read by
 * make_proc_process_list, and a fixed in-memory list. Each case builds a check item with item()
 * and compares the checker's status, message and, where given, details. Names are compared after
 * unicode_lower, so case differences pass. A truncated prefix, an added suffix or a leading space
 * fails.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "checkers/process_running.h"
#include "support/scratch_dir.h"
#ifndef _WIN32
#include "platform/linux/proc_process_list.h"

extern char** environ;
#endif

namespace orvane {
namespace {

namespace fs = std::filesystem;

CheckItemConfig item(std::optional<std::string> name, std::optional<std::string> on_fail = std::nullopt) {
    CheckItemConfig i;
    i.id = "proc";
    i.category = "电子教室";
    i.name = "教室进程";
    i.type = "process_running";
    i.severity = "warning";
    i.process_name = std::move(name);
    i.on_fail_message = std::move(on_fail);
    return i;
}

#ifndef _WIN32
// A real child process and the /proc reader: Linux only (Windows: the Win32 process list tests).

// A copy of the idle helper program started under its own name; stopped when destroyed.
class RunningCopy {
public:
    // Both pipes are opened with O_CLOEXEC so that neither end leaks into other spawned programs.
    // The dup2 actions give the child the read end of one pipe as stdin and the write end of the
    // other as stdout.
    RunningCopy(const fs::path& exe) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string arg0 = exe.string();
        char* argv[] = {arg0.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ);
        // The parent closes the child's ends here. Otherwise the read below would never see
        // end-of-file if the helper died before writing.
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // The write end is kept for the destructor. Closing it there gives the helper end-of-file
        // on its stdin.
        stdin_ = in[1];
        if (rc != 0) throw std::runtime_error("spawn");
        char buf[6];
        std::size_t got = 0;  // "ready\n": the program runs, past its exec
        // The loop reads until all six bytes have arrived. A return of zero or less ends it early,
        // and the size check after it then throws.
        while (got < sizeof buf) {
            ssize_t n = ::read(out[0], buf + got, sizeof buf - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(out[0]);
        if (got != sizeof buf) throw std::runtime_error("helper did not start");
    }
    ~RunningCopy() {
        ::close(stdin_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST(ProcessRunningCheck, FindsARealProcessByItsFullNameInAnyCase) {
    test::ScratchDir dir;
    // The name carries the test's pid so that parallel runs don't collide. Its fixed prefix alone
    // is 17 characters, so it is longer than the 15 characters kept in a comm entry.
    const std::string name = "OrvaneIdleHelper-" + std::to_string(::getpid()) + "-MixedCase";
    const fs::path exe = dir.path() / name;
    fs::copy_file(fs::path(ORVANE_TEST_BIN_DIR) / "helper_proc_idle", exe);
    RunningCopy running(exe);

    const auto names = system_process_list().process_names();
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << "the full name, not 15 characters";

    std::string lower = unicode_lower(name);
    const ProcessRunningChecker checker(system_process_list());
    struct Case {
        std::string process_name;
        std::optional<std::string> on_fail;
        CheckStatus status;
        std::string message;
    };
    // The exact name and its ASCII upper-case form both pass, and the message shows the
    // lower-cased name. The first 15 characters, the name plus ".exe" and a name with a leading
    // space all fail. The last case shows on_fail replacing the default message verbatim.
    const Case cases[] = {
        {name, std::nullopt, CheckStatus::pass, "进程运行中: " + lower},
        {upper_ascii(name), std::nullopt, CheckStatus::pass, "进程运行中: " + lower},
        {name.substr(0, 15), std::nullopt, CheckStatus::fail, "进程未运行: " + unicode_lower(name.substr(0, 15))},
        {name + ".exe", std::nullopt, CheckStatus::fail, "进程未运行: " + lower + ".exe"},
        {" " + name, "客户端未启动", CheckStatus::fail, "客户端未启动"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process_name);
        const CheckResult r = checker.check(item(c.process_name, c.on_fail));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.details, std::nullopt);
    }

    // A process whose program file was deleted keeps its name.
    fs::remove(exe);
    EXPECT_EQ(checker.check(item(name)).status, CheckStatus::pass);
}

TEST(ProcessRunningCheck, NamesFromTheProcFileSystem) {
    test::ScratchDir root;
    const fs::path r = root.path();
    // Each call creates a pid directory with an optional exe link, a cmdline and a comm file.
    // These are the sources the reader picks a name from.
    auto process = [&](const char* pid, const char* exe_target, std::string cmdline, std::string comm) {
        fs::create_directory(r / pid);
        if (exe_target) fs::create_symlink(exe_target, r / pid / "exe");
        root.write(std::string(pid) + "/cmdline", cmdline);
        root.write(std::string(pid) + "/comm", comm);
    };
    // The explicit lengths keep the embedded NULs that separate cmdline arguments. For example, 33
    // counts "/opt/bin/LongArgumentName", a NUL, "--flag" and a final NUL.
    process("1", "/usr/lib/systemd/Some Long Program Name", std::string("init\0", 5), "Some Long Progr\n");
    process("20", "/opt/app/ClientAgentService (deleted)", "", "ClientAgentServ\n");
    process("300", nullptr, std::string("/opt/bin/LongArgumentName\0--flag\0", 33), "LongArgumentNam\n");
    process("4000", nullptr, std::string("relative-name\0", 14), "relative-name\n");
    process("50000", nullptr, "", "kworker/0:1\n");
    process("600", nullptr, "", "");  // nothing readable: left out
    process("self", "/usr/bin/not-a-process", "", "not-a-process\n");
    process("12a", "/usr/bin/not-a-process", "", "not-a-process\n");

    auto names = make_proc_process_list(r)->process_names();
    std::sort(names.begin(), names.end());
    // The expected names show the order of preference. The exe link's base name comes first, with
    // " (deleted)" dropped. Next is the base name of cmdline's first argument, then comm without
    // its newline. Entry 600 is omitted, and so are the non-numeric "self" and "12a".
    EXPECT_EQ(names, (std::vector<std::string>{"ClientAgentService", "LongArgumentName", "Some Long Program Name",
                                               "kworker/0:1", "relative-name"}));
    // A root that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(make_proc_process_list(r / "missing")->process_names().empty());
}

#endif

class FixedProcessList final : public ProcessList {
public:
    explicit FixedProcessList(std::vector<std::string> names) : names_(std::move(names)) {}
    // A copy of the stored names is returned on every call.
    std::vector<std::string> process_names() const override { return names_; }

private:
    std::vector<std::string> names_;
};

TEST(ProcessRunningCheck, ComparesInUnicodeLowerCase) {
    const FixedProcessList list({"Straße.EXE", "ΟΔΟΣ", "Tool\xFF.exe", "ÉCOLE.exe"});
    const ProcessRunningChecker checker(list);
    struct Case {
        std::optional<std::string> process_name;
        CheckStatus status;
        std::string message;
    };
    // An absent process_name is an error, not a failure. "STRASSE.EXE" lowers to "strasse.exe",
    // which never equals "straße.exe". "ΟΔΟΣ" lowers with a final sigma on both sides, so only the
    // upper-case query matches.
    const Case cases[] = {
        {std::nullopt, CheckStatus::error, "缺少 process_name 参数"},
        {"STRASSE.EXE", CheckStatus::fail, "进程未运行: strasse.exe"},  // no case folding of ß
        {"straße.exe", CheckStatus::pass, "进程运行中: straße.exe"},
        {"οδοσ", CheckStatus::fail, "进程未运行: οδοσ"},
        {"ΟΔΟΣ", CheckStatus::pass, "进程运行中: οδος"},  // final sigma on both sides
        {"école.exe", CheckStatus::pass, "进程运行中: école.exe"},
        {"tool\xEF\xBF\xBD.exe", CheckStatus::fail, "进程未运行: tool\xEF\xBF\xBD.exe"},  // invalid names skipped
        {"", CheckStatus::fail, "进程未运行: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.process_name.value_or("(absent)"));
        const CheckResult r = checker.check(item(c.process_name));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
    }
}

}  // namespace
}  // namespace orvane
