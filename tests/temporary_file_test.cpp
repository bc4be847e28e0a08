// Temporary files beside a target: their names, the hold of their writer, and the sweep that
// removes only those whose writer is gone.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/check_config.h"
#include "config/config_file.h"
#include "engine/report.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/os_file.h"
#include "support/fake_exe_path.h"
#include "support/scratch_dir.h"
#include "util/path_text.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHoldVariable = "ORVANE_TEST_HOLD_TEMPORARY_FOR";

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(path_to_utf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}


std::string name_of(const TemporaryFile& t) { return path_to_utf8(t.path.filename()); }

TEST(TemporaryFileName, OnlyNamesMadeForATargetLeadBackToIt) {
    for (const std::string target : {"check_config.yaml", "orvane_v1.0.2.exe", "报告 2026.html", ".x", "a.tmp-b"}) {
        const std::string name = path_to_utf8(temporary_sibling(fs::path("dir") / path_from_utf8(target)).filename());
        EXPECT_EQ(temporary_sibling_target(name), std::optional<std::string>(target)) << name;
        // 128 random bits: a second name for the same target differs.
        EXPECT_NE(path_to_utf8(temporary_sibling(path_from_utf8(target)).filename()), name);
    }

    const std::string made = path_to_utf8(temporary_sibling("orvane_v2.0.exe").filename());
    const std::string tail = made.substr(made.size() - 54);  // ".tmp-" token "-" check
    ASSERT_EQ(made, ".orvane_v2.0.exe" + tail);
    std::string wrong_check = made;
    wrong_check.back() = wrong_check.back() == '0' ? '1' : '0';
    std::string wrong_token = made;
    wrong_token[made.size() - 20] = wrong_token[made.size() - 20] == '0' ? '1' : '0';
    std::string upper = made;
    std::transform(upper.end() - 49, upper.end(), upper.end() - 49,
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    const std::string look_alikes[] = {
        ".orvane_vmy notes.exe.tmp-4000002-7-7",  // a user's file of the old shape
        ".orvane_v2.0.exe.tmp-123-0-456",
        ".orvane_v3.0.exe" + tail,  // the hash binds the target's name
        wrong_check,
        wrong_token,
        upper,
        made.substr(1),            // no leading dot
        made + "x",
        made.substr(0, made.size() - 1),
        tail,                      // no target at all
        "." + tail,
        "",
    };
    for (const auto& name : look_alikes) EXPECT_EQ(temporary_sibling_target(name), std::nullopt) << name;
}

TEST(TemporaryFileSweep, RemovesOnlyOurFilesThatNoWriterHolds) {
    test::ScratchDir dir;
    const auto wanted = [](std::string_view target) { return target == "check_config.yaml"; };
    // Files given their names, as a writer does once they are complete.
    auto held = create_temporary_sibling(dir / "check_config.yaml");
    ASSERT_TRUE(held.ok()) << held.error();
    ASSERT_TRUE(os::name_file(held->file, held->path));
    auto closed = create_temporary_sibling(dir / "check_config.yaml");
    ASSERT_TRUE(closed.ok()) << closed.error();
    ASSERT_TRUE(os::write_all(closed->file, "checks: [", 9));
    ASSERT_TRUE(os::name_file(closed->file, closed->path));
    ASSERT_TRUE(os::close_file(closed->file));
    auto other = create_temporary_sibling(dir / "other.yaml");
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(os::name_file(other->file, other->path));
    ASSERT_TRUE(os::close_file(other->file));

    std::vector<std::string> kept = {name_of(*held), name_of(*other), "check_config.yaml",
                                     ".check_config.yaml.tmp-4000002-7-7", ".orvane_vmy notes.exe.tmp-4000002-7-7"};
    for (std::size_t i = 2; i < kept.size(); ++i) write_file(dir / kept[i], "mine");
    // A folder with one of our names is no file of ours.
    const std::string folder = path_to_utf8(temporary_sibling(dir / "check_config.yaml").filename());
    fs::create_directory(dir / folder);
    kept.push_back(folder);
    std::sort(kept.begin(), kept.end());

    EXPECT_EQ(remove_abandoned_temporaries(dir.path(), wanted), 1u);
    EXPECT_EQ(names_in(dir.path()), kept);
    // Its writer done with it, the held file goes too; a second sweep finds nothing more.
    ASSERT_TRUE(os::close_file(held->file));
    EXPECT_EQ(remove_abandoned_temporaries(dir.path(), wanted), 1u);
    EXPECT_EQ(remove_abandoned_temporaries(dir.path(), wanted), 0u);
    kept.erase(std::find(kept.begin(), kept.end(), name_of(*held)));
    EXPECT_EQ(names_in(dir.path()), kept);
}

TEST(TemporaryFileSweep, ReportSweepTakesOnlyTemporariesOfReportNames) {
    test::ScratchDir dir;
    struct Case {
        const char* target;
        bool removed;
    };
    const Case cases[] = {
        {"故障检测报告_20260101_120000.html", true},
        {"故障检测报告_99999999_999999.html", true},
        {"故障检测报告_2026010_120000.html", false},
        {"故障检测报告_20260101_1200000.html", false},
        {"故障检测报告_20260101-120000.html", false},
        {"故障检测报告_2026010a_120000.html", false},
        {"故障检测报告_20260101_120000.htm", false},
        {"故障检测报告_20260101_120000.html.bak", false},
        {"我的故障检测报告_20260101_120000.html", false},
        {"check_config.yaml", false},
    };
    std::vector<std::string> kept;
    for (const auto& c : cases) {
        auto t = create_temporary_sibling(dir.path() / path_from_utf8(c.target));
        ASSERT_TRUE(t.ok()) << t.error();
        ASSERT_TRUE(os::name_file(t->file, t->path));
        ASSERT_TRUE(os::close_file(t->file));
        if (!c.removed) kept.push_back(name_of(*t));
    }
    // A report itself, one still being written, and a name of the old shape.
    const std::string others[] = {"故障检测报告_20260101_120000.html", ".故障检测报告_20260101_120000.html.tmp-1-2"};
    for (const auto& name : others) {
        write_file(dir.path() / path_from_utf8(name), "<html>");
        kept.push_back(name);
    }
    auto writing = create_temporary_sibling(dir.path() / path_from_utf8("故障检测报告_20260101_120001.html"));
    ASSERT_TRUE(writing.ok()) << writing.error();
    ASSERT_TRUE(os::name_file(writing->file, writing->path));
    kept.push_back(name_of(*writing));
    std::sort(kept.begin(), kept.end());

    EXPECT_EQ(remove_stale_report_writes(dir.path()), 2u);
    EXPECT_EQ(names_in(dir.path()), kept);
    EXPECT_EQ(remove_stale_report_writes(fs::path()), 0u);
    ASSERT_TRUE(os::close_file(writing->file));
}

#ifndef _WIN32
TEST(TemporaryFileSweep, LeavesLinksWithOurNames) {
    test::ScratchDir dir;
    write_file(dir / "check_config.yaml", "kept");
    const fs::path link = temporary_sibling(dir / "check_config.yaml");
    fs::create_symlink(dir / "check_config.yaml", link);
    EXPECT_EQ(remove_abandoned_temporaries(dir.path(), [](std::string_view) { return true; }), 0u);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
}
#endif

TEST(TemporaryFileSweep, DiscardedFileIsGoneOnceClosed) {
    test::ScratchDir dir;
    auto t = create_temporary_sibling(dir / "orvane_v2.exe");
    ASSERT_TRUE(t.ok()) << t.error();
    ASSERT_TRUE(os::discard_file(t->file, t->path));
    // The writer may go on writing until it sees that it has to stop.
    EXPECT_TRUE(os::write_all(t->file, "more", 4));
    ASSERT_TRUE(os::close_file(t->file));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// A writer in another process: this test program started again, or forked, holding one temporary
// file for a target, half written, until it is killed; with `named`, given its name already, as a
// complete file is before it takes the target's place.
const char* const kHalfWritten = "version: ha";

#ifdef _WIN32
[[maybe_unused]] const bool kHolderStarted = [] {
    const char* target = std::getenv(kHoldVariable);
    if (target == nullptr) return false;
    auto t = create_temporary_sibling(path_from_utf8(target));
    const bool held = t && os::write_all(t->file, kHalfWritten, std::strlen(kHalfWritten)) &&
                      (std::getenv("ORVANE_TEST_HOLD_NAMED") == nullptr || os::name_file(t->file, t->path));
    std::printf("%s\n", held ? path_to_utf8(t->path).c_str() : "failed");
    std::fflush(stdout);
    Sleep(INFINITE);
    return true;
}();

class OtherWriter {
public:
    OtherWriter(const fs::path& target, bool named) {
        SetEnvironmentVariableW(L"ORVANE_TEST_HOLD_TEMPORARY_FOR", target.wstring().c_str());
        SetEnvironmentVariableW(L"ORVANE_TEST_HOLD_NAMED", named ? L"1" : nullptr);
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE out_w = nullptr;
        CreatePipe(&out_r_, &out_w, &sa, 0);
        SetHandleInformation(out_r_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = out_w;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\"";
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            process_ = pi.hProcess;
        }
        CloseHandle(out_w);
        SetEnvironmentVariableW(L"ORVANE_TEST_HOLD_TEMPORARY_FOR", nullptr);
        SetEnvironmentVariableW(L"ORVANE_TEST_HOLD_NAMED", nullptr);
        char c;
        DWORD n = 0;
        while (ReadFile(out_r_, &c, 1, &n, nullptr) && n == 1 && c != '\n')
            if (c != '\r') path_ += c;  // a text-mode line end
    }
    ~OtherWriter() {
        kill();
        CloseHandle(out_r_);
    }
    // The temporary file's path, once the writer holds it.
    const std::string& path() const { return path_; }
    void kill() {
        if (process_ == nullptr) return;
        TerminateProcess(process_, 9);
        WaitForSingleObject(process_, 30000);
        CloseHandle(process_);
        process_ = nullptr;
    }

private:
    HANDLE process_ = nullptr, out_r_ = nullptr;
    std::string path_;
};

// Whether a writer that ends before it keeps its file leaves nothing: always here, the file being
// deleted when closed; and whether such a file shows in its folder meanwhile: always too.
bool leaves_nothing_unkept(const fs::path&) { return true; }
bool shows_unkept_files(const fs::path&) { return true; }
#else
class OtherWriter {
public:
    OtherWriter(const fs::path& target, bool named) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(fds[0]);
            auto t = create_temporary_sibling(target);
            const bool held = t && os::write_all(t->file, kHalfWritten, std::strlen(kHalfWritten)) &&
                              (!named || os::name_file(t->file, t->path));
            const std::string line = (held ? path_to_utf8(t->path) : std::string("failed")) + "\n";
            if (::write(fds[1], line.data(), line.size()) < 0) std::_Exit(2);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') path_ += c;
        ::close(fds[0]);
    }
    ~OtherWriter() { kill(); }
    const std::string& path() const { return path_; }
    void kill() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
    std::string path_;
};

// Whether the file system of `dir` makes files without a name, so that a writer that ends before it
// keeps its file leaves nothing (elsewhere a new temporary file has its name from the start, and
// only the sweep at the next start removes it); such a file does not show in its folder meanwhile.
bool leaves_nothing_unkept(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}
bool shows_unkept_files(const fs::path& dir) { return !leaves_nothing_unkept(dir); }
#endif

TEST(TemporaryFileSweep, ACheckListWriteKilledMidwayLeavesNothingAfterTheNextStart) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "killed once its file had its name" : "killed while writing");
        test::ScratchDir dir;
        test::FakeExePath exe(dir / "orvane.exe");
        write_file(dir / "check_config.yaml", "version: old\n");
        OtherWriter writer(dir / "check_config.yaml", named);
        ASSERT_EQ(path_from_utf8(writer.path()).parent_path(), dir.path()) << writer.path();
        const std::string left = path_to_utf8(path_from_utf8(writer.path()).filename());
        const std::vector<std::string> only_old = {"check_config.yaml"};
        const std::vector<std::string> with_left = {left, "check_config.yaml"};

        // While the writer runs, its file stays, whoever sweeps.
        EXPECT_EQ(remove_stale_config_writes(exe), 0u);
        EXPECT_EQ(names_in(dir.path()), named || shows_unkept_files(dir.path()) ? with_left : only_old);
        writer.kill();
        // Killed before its file was kept, the writer left nothing; after, the next start's sweep
        // removes what it left.
        const bool nothing = !named && leaves_nothing_unkept(dir.path());
        EXPECT_EQ(names_in(dir.path()), nothing ? only_old : with_left);
        EXPECT_EQ(remove_stale_config_writes(exe), nothing ? 0u : 1u);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"check_config.yaml"});
        EXPECT_EQ(read_file(dir / "check_config.yaml"), "version: old\n");
    }
}

#ifdef _WIN32
TEST(TemporaryFileCommit, RenamesTheHeldFileWhateverItsFormerNameLeadsTo) {
    test::ScratchDir dir;
    write_file(dir / "check_config.yaml", "version: old\n");
    auto t = create_temporary_sibling(dir / "check_config.yaml");
    ASSERT_TRUE(t.ok()) << t.error();
    ASSERT_TRUE(os::write_all(t->file, "version: new\n", 13));
    // Another file under the name handed in: only a rename through the handle leaves it be.
    write_file(dir / "decoy", "not this one");
    ASSERT_TRUE(os::commit_file(t->file, dir / "decoy", dir / "check_config.yaml")) << os::last_os_error();
    EXPECT_EQ(read_file(dir / "check_config.yaml"), "version: new\n");
    EXPECT_EQ(read_file(dir / "decoy"), "not this one");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"check_config.yaml", "decoy"}));
}

TEST(TemporaryFileCommit, SavesMeanwhileAnotherInstanceSweepsTheFolder) {
    test::ScratchDir dir;
    test::FakeExePath exe(dir / "orvane.exe");
    std::atomic<bool> done{false};
    // Another instance starting over and over: each start sweeps the folder for abandoned writes.
    std::thread sweeper([&] {
        while (!done) remove_stale_config_writes(exe);
    });
    CheckConfig config = fallback_check_config();
    int failed = 0;
    for (int i = 0; i < 200; ++i) {
        config.version = std::to_string(i);
        if (!save_config(config, exe)) ++failed;
    }
    done = true;
    sweeper.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"check_config.yaml"});
}
#else
// Another process that watches a folder and takes a shared lock on every file that appears in it,
// holding them all until finish().
class LockWatcher {
public:
    explicit LockWatcher(const fs::path& dir) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        const std::string helper = std::string(ORVANE_TEST_BIN_DIR) + "/helper_lock_watcher";
        child_ = ::fork();
        if (child_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(helper.c_str(), helper.c_str(), dir.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        ready_ = read_all("\n") == "ready\n";
    }
    ~LockWatcher() { finish(); }
    bool ready() const { return ready_; }

    // Lets go of every file and answers what it saw, one line per file: "<name> <mode> locked",
    // "<name> <mode> busy" (someone held it already) or "<name> - gone".
    std::vector<std::string> finish() {
        std::vector<std::string> lines;
        if (child_ <= 0) return lines;
        ::close(to_);
        std::istringstream report(read_all(""));
        for (std::string line; std::getline(report, line);) lines.push_back(line);
        ::close(from_);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
        return lines;
    }

private:
    // Up to and with `end`, or everything to the end when it is empty.
    std::string read_all(const std::string& end) {
        std::string text;
        char c;
        while (::read(from_, &c, 1) == 1) {
            text += c;
            if (!end.empty() && text.size() >= end.size() && text.ends_with(end)) break;
        }
        return text;
    }

    pid_t child_ = -1;
    int to_ = -1, from_ = -1;
    bool ready_ = false;
};

TEST(TemporaryFileHold, AProcessLockingEveryNewFileHoldsUpNoWrite) {
    test::ScratchDir dir;
    test::FakeExePath exe(dir / "orvane");
    LockWatcher watcher(dir.path());
    ASSERT_TRUE(watcher.ready());

    // Check lists, reports and program downloads, as many as a long session makes.
    auto writes = std::async(std::launch::async, [&]() -> std::string {
        CheckConfig config = fallback_check_config();
        for (int i = 0; i < 40; ++i) {
            config.version = std::to_string(i);
            if (auto saved = save_config(config, exe); !saved) return saved.error();
            if (auto report = export_html_report({}, config, dir.path(), system_clock()); !report)
                return report.error();
            auto download = create_temporary_sibling(dir / "orvane_v2.exe");
            if (!download) return download.error();
            if (!os::write_all(download->file, "MZ", 2) ||
                !os::commit_file(download->file, download->path, dir / "orvane_v2.exe"))
                return "download: " + std::to_string(os::last_os_error());
        }
        return "";
    });
    // A write held up waits until the watcher lets go of its locks: the bound only keeps the test
    // from waiting for ever.
    const bool finished_while_locked = writes.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const std::vector<std::string> seen = watcher.finish();
    EXPECT_TRUE(finished_while_locked) << "a write waited for the watcher";
    EXPECT_EQ(writes.get(), "");

    // Every temporary file the watcher got to was held by its writer already (or written and let go
    // by the time the watcher asked), or was one that no other user could open.
    std::size_t temporaries = 0;
    for (const auto& line : seen) {
        std::istringstream fields(line);
        std::string name, mode, state;
        fields >> name >> mode >> state;
        if (!temporary_sibling_target(name)) continue;
        ++temporaries;
        EXPECT_TRUE(state == "busy" || state == "done" || mode == "600" || mode == "-") << line;
    }
    EXPECT_GT(temporaries, 0u);
    for (const auto& name : names_in(dir.path())) EXPECT_EQ(temporary_sibling_target(name), std::nullopt) << name;

    // What was written has the mode of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat((dir / "check_config.yaml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
}

// Whether `path` holds exactly `bytes`; else how long it is and where it first differs.
::testing::AssertionResult holds(const fs::path& path, const std::string& bytes) {
    const std::string found = read_file(path);
    if (found == bytes) return ::testing::AssertionSuccess();
    const auto at = std::mismatch(found.begin(), found.end(), bytes.begin(), bytes.end()).first - found.begin();
    return ::testing::AssertionFailure() << path_to_utf8(path.filename()) << ": " << found.size() << " bytes, not "
                                         << bytes.size() << "; the first difference at " << at;
}

// From now on linkat() fails with `naming.descriptor` when it names a file through its descriptor
// (AT_EMPTY_PATH: refused on kernels before 6.10 without CAP_DAC_READ_SEARCH) and with
// `naming.proc` when it follows a link (through /proc/self/fd: ENOENT where /proc is not mounted),
// and pread() with `naming.copy`; 0 lets the call through. False when the system takes no such
// filter. For a process that makes only its own architecture's calls.
struct Refusal {
    int descriptor, proc, copy;
};
bool refuse(const Refusal& naming) {
    const auto answer = [](int error) -> std::uint32_t {
        return error == 0 ? SECCOMP_RET_ALLOW
                          : SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
    };
    // The low half of the flags argument.
    constexpr std::uint32_t kFlags =
        offsetof(seccomp_data, args[4]) + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pread64, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(naming.copy)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(naming.descriptor)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_SYMLINK_FOLLOW, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(naming.proc)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Mounts an empty file system over /proc for this process alone, in a mount namespace of its own
// (inside a user namespace of its own where it may not make one otherwise); false where the system
// allows neither. For a process of one thread.
bool hide_proc() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
        const auto put = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool put = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) ::close(fd);
            return put;
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", uid + " " + uid + " 1") || !put("/proc/self/gid_map", gid + " " + gid + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0 && !fs::exists("/proc/self/status");
}

TEST(TemporaryFileCommit, WritesWhereAFileWithoutANameCannotBeNamed) {
    struct Case {
        const char* what;
        Refusal refused;
    };
    const Case cases[] = {
        {"the descriptor refused, /proc there", {ENOENT, 0, 0}},
        {"the descriptor refused, no /proc", {ENOENT, ENOENT, 0}},
        {"both refused by a policy", {EPERM, EACCES, 0}},
        {"neither way, and the copy cannot be read", {ENOENT, ENOENT, EIO}},
    };
    // Copied in several pieces, each byte telling where it was.
    std::string body(150 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
    const std::string tail = "tail";
    const auto mode_of = [](const fs::path& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        if (!leaves_nothing_unkept(dir.path())) GTEST_SKIP() << "this file system makes no files without a name";
        write_file(dir / "check_config.yaml", "version: old\n");
        const int old_mode = mode_of(dir / "check_config.yaml");
        write_file(dir / "taken.yaml", "kept\n");

        // In a child, which alone is filtered and has the umask 027; it answers one line a step.
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::umask(027);
            // Without /proc where the system lets it go; its way of naming is refused in any case.
            std::string lines = c.refused.proc != 0 && hide_proc() ? "/proc hidden\n" : "/proc there\n";
            if (!refuse(c.refused)) {
                lines = "unfiltered\n";
            } else {
                // A check list over an older one.
                lines += write_file_atomically(dir / "check_config.yaml", body) ? "ok\n" : "failed\n";
                // A download: named with its execute bits, its bytes read back by that name, then
                // more written through the handle before it takes its place.
                const auto reads = [](const fs::path& path, const std::string& bytes) {
                    auto read = read_file_bytes(path);
                    return read && *read == bytes;
                };
                auto download = create_temporary_sibling(dir / "orvane_v2.exe");
                const bool downloaded =
                    download && os::write_all(download->file, body.data(), body.size()) &&
                    os::make_executable(download->file) && os::sync_file(download->file) &&
                    os::name_file(download->file, download->path) && reads(download->path, body) &&
                    os::write_all(download->file, tail.data(), tail.size()) &&
                    os::commit_file(download->file, download->path, dir / "orvane_v2.exe");
                if (download && !downloaded) os::discard_file(download->file, download->path);
                lines += downloaded ? "ok\n" : "failed\n";
                // A name taken meanwhile by someone else is never replaced.
                auto taken = create_temporary_sibling(dir / "taken.yaml");
                const bool written = taken && os::write_all(taken->file, "new\n", 4);
                if (written) write_file(taken->path, "someone else's");
                const bool committed = written && os::commit_file(taken->file, taken->path, dir / "taken.yaml");
                const int e = os::last_os_error();
                lines += written && !committed && os::is_already_exists(e) ? "exists\n" : "not refused\n";
                if (taken) lines += name_of(*taken) + "\n";
            }
            std::_Exit(::write(out[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) ? 0 : 1);
        }
        ::close(out[1]);
        ASSERT_GT(child, 0);
        std::string answer;
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (answer == "unfiltered\n") GTEST_SKIP() << "this system takes no system call filter";

        std::vector<std::string> lines;
        std::istringstream text(answer);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 5u) << answer;
        SCOPED_TRACE(lines[0]);
        const bool copied = c.refused.copy == 0;
        EXPECT_EQ(lines[1], copied ? "ok" : "failed") << "check list";
        EXPECT_EQ(lines[2], copied ? "ok" : "failed") << "download";
        EXPECT_EQ(lines[3], "exists") << "taken name";

        // Every byte, with the mode of a new file (0666 less the umask) or the one given to the
        // download; else the older file as it was. The older file of a taken name unchanged, and no
        // temporary file left.
        std::vector<std::string> expected = {"check_config.yaml", "taken.yaml", lines[4]};
        if (copied) {
            EXPECT_TRUE(holds(dir / "check_config.yaml", body));
            EXPECT_EQ(mode_of(dir / "check_config.yaml"), 0640);
            EXPECT_TRUE(holds(dir / "orvane_v2.exe", body + tail));
            EXPECT_EQ(mode_of(dir / "orvane_v2.exe"), 0755);
            expected.push_back("orvane_v2.exe");
        } else {
            EXPECT_EQ(read_file(dir / "check_config.yaml"), "version: old\n");
            EXPECT_EQ(mode_of(dir / "check_config.yaml"), old_mode);
        }
        EXPECT_EQ(read_file(dir / "taken.yaml"), "kept\n");
        EXPECT_EQ(read_file(dir / lines[4]), "someone else's");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir.path()), expected);
    }
}
#endif

}  // namespace
}  // namespace orvane
