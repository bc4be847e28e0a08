/*
 * Tests the system ProcessRunner on Linux by running helper_emit from the test binary directory,
 * whose arguments are commands that write bytes, fill or flood the outputs, echo input, start a
 * grandchild or hang. The runner must keep both outputs byte for byte up to a per-output limit
 * while draining the rest. It must also write standard input while reading, pass arguments without
 * a shell, and report start failures and time-outs as errors. A last test covers
 * IconvAnsiDecoder's charsets and its lossy UTF-8 fallback.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/iconv_decoder.h"
#include "platform/process_runner.h"
#include "util/os_error.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

const std::string kEmit = std::string(ORVANE_TEST_BIN_DIR) + "/helper_emit";

// Runs helper_emit through system_process_runner, with a 60 s time-out and the default per-output
// limit unless a test passes others.
Result<ProcessOutput> run_emit(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                               std::chrono::seconds timeout = std::chrono::seconds(60),
                               std::size_t output_limit = ProcessRequest::kOutputLimit) {
    ProcessRequest r;
    r.program = kEmit;
    r.args = std::move(args);
    r.stdin_bytes = std::move(input);
    r.timeout = timeout;
    r.output_limit = output_limit;
    return system_process_runner().run(r);
}

// Kilobytes of this process's resident set ("VmRSS") or its peak ("VmHWM").
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // Lines look like "VmRSS:   1234 kB"; std::stol skips the blanks after the colon and stops at
    // the unit, and -1 comes back when no line matches.
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

fs::path fresh_dir(const std::string& name) {
    // The process id in the name keeps parallel test processes apart, and removing first clears
    // leftovers from an earlier run with the same id.
    auto dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Gone, or a zombie waiting for its new parent: either way no longer running.
bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The state letter follows ") " after the command name; rfind finds the last ')' because the
    // name may itself contain one, and a short or malformed line counts as still running.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ProcessRunner, KeepsBothOutputsByteForByteAndIgnoresTheExitCode) {
    // GBK "你好", a lone continuation byte, a truncated three-byte sequence, and a NUL.
    auto r = run_emit({"out", "c4e3bac3", "err", "80e4b800", "out", "0a"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_bytes, "\xc4\xe3\xba\xc3\n");
    // Commands take hex bytes, and the NUL that ends stderr needs the explicit length 4 in the
    // expected string.
    EXPECT_EQ(r->stderr_bytes, std::string("\x80\xe4\xb8\x00", 4));
}

TEST(ProcessRunner, DrainsAFullStderrPipeWhileStdoutIsStillOpen) {
    // 1 MB on stderr before anything on stdout: reading stdout alone would block forever.
    auto r = run_emit({"err-fill", "1000000", "out-fill", "1000000", "err", "21"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_bytes.size(), 1000000u);
    EXPECT_EQ(r->stderr_bytes.size(), 1000001u);
    // stderr gets 1000000 fill bytes plus one byte given as hex 21, so its size is 1000001 and its
    // last byte is '!'.
    EXPECT_EQ(r->stderr_bytes.back(), '!');
    EXPECT_FALSE(r->stdout_cut || r->stderr_cut);
}

TEST(ProcessRunner, KeepsTheBeginningOfEachOutputUpToTheLimit) {
    struct Case {
        std::vector<std::string> args;
        std::size_t limit;
        std::size_t out_size, err_size;
        bool out_cut, err_cut;
    };
    // An output of exactly the limit is not cut, while one byte more sets the flag; with a limit
    // of 0 any byte written is a cut.
    const Case cases[] = {
        {{"out-fill", "1000", "err-fill", "1000"}, 1000, 1000, 1000, false, false},
        {{"out-fill", "1001", "err-fill", "1000"}, 1000, 1000, 1000, true, false},
        {{"out-fill", "10", "err-fill", "1001"}, 1000, 10, 1000, false, true},
        // More than a pipe holds past the limit: the rest is drained, the program ends.
        {{"flood", "3000000"}, 1000, 1000, 1000, true, true},
        {{"out-fill", "5", "err", "41"}, 0, 0, 0, true, true},
    };
    for (const auto& c : cases) {
        auto r = run_emit(c.args, std::nullopt, std::chrono::seconds(60), c.limit);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->stdout_bytes.size(), c.out_size) << c.args[1];
        EXPECT_EQ(r->stderr_bytes.size(), c.err_size) << c.args[1];
        EXPECT_EQ(r->stdout_cut, c.out_cut) << c.args[1];
        EXPECT_EQ(r->stderr_cut, c.err_cut) << c.args[1];
    }
    // stdout keeps "abc" and then the first flood byte, while stderr keeps four flood bytes, so
    // each output counts toward its limit from its own start.
    auto flood = run_emit({"out", "616263", "flood", "100"}, std::nullopt, std::chrono::seconds(60), 4);
    ASSERT_TRUE(flood.ok()) << flood.error();
    EXPECT_EQ(flood->stdout_bytes, "abcy");
    EXPECT_EQ(flood->stderr_bytes, "zzzz");
    EXPECT_EQ(output_cut_text(1048576), "（输出超过 1048576 字节，其余部分已舍弃）");
}

TEST(ProcessRunner, MemoryDoesNotGrowWithWhatTheProgramPrints) {
    // 256 MiB on each output, with the default limit. The peak resident set is reset first, so
    // the growth measured is that of this run alone.
    const long before = status_kb("VmRSS");
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    auto r = run_emit({"flood", std::to_string(256ull << 20)});
    const long peak = status_kb("VmHWM");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_bytes.size(), ProcessRequest::kOutputLimit);
    EXPECT_EQ(r->stderr_bytes.size(), ProcessRequest::kOutputLimit);
    EXPECT_TRUE(r->stdout_cut && r->stderr_cut);
    ASSERT_GT(before, 0);
    const long growth_kb = peak - before;
    std::printf("peak resident growth while a program printed 2 x 256 MiB: %ld KiB\n", growth_kb);
    RecordProperty("peak_growth_kib", std::to_string(growth_kb));
    // Growth under 16 MiB against 512 MiB printed shows that only up to the limit is held and the
    // rest is read away.
    EXPECT_LT(growth_kb, 16 * 1024);
}

TEST(ProcessRunner, PassesEachArgumentWholeWithoutAShell) {
    // Each argument comes back as one line, with spaces, quotes, the pipe, $(...) and the empty
    // string untouched, which a shell would not leave as they are.
    auto r = run_emit({"args", "a b", "|", "$(echo x)", "\"q\"", "", "你好"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_bytes, "a b\n|\n$(echo x)\n\"q\"\n\n你好\n");
}

TEST(ProcessRunner, StandardInputIsEmptyOrTheGivenBytes) {
    auto empty = run_emit({"cat"});
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->stdout_bytes, "");

    // More than a pipe holds, so writing and reading must go on together.
    std::string input(300000, 'j');
    input += "[{\"a\":1}]";
    auto echoed = run_emit({"cat"}, input);
    ASSERT_TRUE(echoed.ok()) << echoed.error();
    EXPECT_EQ(echoed->stdout_bytes, input);
}

TEST(ProcessRunner, AProgramThatIgnoresItsInputStillGivesItsOutput) {
    // The child never reads and exits early; the write that fails must not end the tool.
    auto r = run_emit({"out-fill", "100000"}, std::string(1 << 20, 'i'));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_bytes.size(), 100000u);
}

TEST(ProcessRunner, StartFailuresCarryTheSystemText) {
    ProcessRequest missing;
    missing.program = "orvane-no-such-program-xyz";
    auto r = system_process_runner().run(missing);
    ASSERT_FALSE(r.ok());
    // os_error_text gives the system message followed by the error number in parentheses.
    EXPECT_EQ(r.error(), os_error_text(ENOENT));
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

    auto dir = fresh_dir("orvane-runner");
    auto plain = dir / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\necho hi\n";
    // With read and write bits only, the start fails with EACCES rather than running the script.
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    ProcessRequest not_exec;
    not_exec.program = plain.string();
    auto r2 = system_process_runner().run(not_exec);
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error(), os_error_text(EACCES));
    fs::remove_all(dir);
}

TEST(ProcessRunner, TimeOutKillsTheProgramAndWhatItStarted) {
    auto dir = fresh_dir("orvane-timeout");
    auto pid_file = dir / "grandchild.pid";
    auto r = run_emit({"out", "41", "grandchild", pid_file.string(), "forever"}, std::nullopt,
                      std::chrono::seconds(1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "执行超时（1 秒）");

    // The grandchild held the output pipes too; it belonged to the killed process group.
    std::ifstream in(pid_file);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    bool ended = false;
    // Polls up to 100 times 50 ms apart, about five seconds; the assignment in the condition keeps
    // the last result for the check below.
    for (int i = 0; i < 100 && !(ended = process_ended(grandchild)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ended);
    // A grandchild that survived is killed here so that a failing run leaves no process behind.
    if (!ended) ::kill(grandchild, SIGKILL);
    fs::remove_all(dir);
}

TEST(ProcessRunner, TimeOutAlsoAppliesAfterTheOutputsAreClosed) {
    // The helper closes both outputs and then hangs, so end-of-file on the pipes must not end the
    // wait for the program itself.
    auto r = run_emit({"close-outputs", "forever"}, std::nullopt, std::chrono::seconds(1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "执行超时（1 秒）");
}

TEST(AnsiDecoder, DecodesTheNamedCharsetAndFallsBackToLossyUtf8) {
    struct Case {
        const char* charset;
        std::string bytes;
        std::string text;
    };
    // The GBK literal is split after "\xff\xff" because a hex escape takes every following hex
    // digit, and "\xffb" would be a single escape. An unknown charset name falls back to lossy
    // UTF-8, giving the same text as the ASCII name: only the stray 0x80 becomes U+FFFD.
    const Case cases[] = {
        {"GBK", "\xc4\xe3\xba\xc3 ok", "你好 ok"},
        // 0x80 alone is not a GBK character; a lead byte cut off at the end neither.
        {"GBK", "a\xff\xff" "b\xc4", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"UTF-8", "\xc4\xe3 x", "\xEF\xBF\xBD\xEF\xBF\xBD x"},
        {"utf8", "\x80", "\xEF\xBF\xBD"},
        {"ANSI_X3.4-1968", "\xe4\xbd\xa0\x80", "你\xEF\xBF\xBD"},
        {"NO-SUCH-CHARSET", "\xe4\xbd\xa0\x80", "你\xEF\xBF\xBD"},
        {"GBK", "", ""},
    };
    for (const auto& c : cases) {
        IconvAnsiDecoder decoder(c.charset);
        EXPECT_EQ(decoder.decode(c.bytes), c.text) << c.charset << " " << c.bytes;
    }
}

}  // namespace
}  // namespace orvane
