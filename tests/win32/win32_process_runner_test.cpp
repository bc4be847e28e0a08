// Starting programs on Windows: output on both pipes, input, argument quoting, the search path,
// start failures and the time-out that ends the program together with what it started.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "checkers/command_output.h"
#include "platform/process_runner.h"
#include "platform/win32/code_page_decoder.h"
#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/process_input.h"
#include "platform/win32/wide.h"
#include "support/print_check_result.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kEmit = ORVANE_TEST_BIN_DIR "/helper_emit.exe";

Result<ProcessOutput> run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                          std::chrono::seconds timeout = 120s, std::string program = kEmit) {
    ProcessRequest r;
    r.program = std::move(program);
    r.args = std::move(args);
    r.stdin_bytes = std::move(input);
    r.timeout = timeout;
    return system_process_runner().run(r);
}

TEST(Win32ProcessRunner, CollectsBothOutputsAndTheInput) {
    auto r = run({"out", "6f7574", "err", "657272", "out", "0d0a"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_bytes, "out\r\n");  // bytes as written: no text-mode translation
    EXPECT_EQ(r->stderr_bytes, "err");

    auto echoed = run({"cat"}, std::string("line one\nline two\0end", 22));
    ASSERT_TRUE(echoed.ok()) << echoed.error();
    EXPECT_EQ(echoed->stdout_bytes, std::string("line one\nline two\0end", 22));

    // Without input bytes the program reads an empty input at once.
    auto empty = run({"cat", "out", "2e"});
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->stdout_bytes, ".");
}

TEST(Win32ProcessRunner, AZeroLengthWriteDoesNotEndTheOutput) {
    // A read of 0 bytes while the program still holds the pipe is no end: what follows it counts.
    auto r = run({"out", "61", "out-empty", "sleep", "300", "out-empty", "out", "62", "err", "63"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_bytes, "ab");
    EXPECT_EQ(r->stderr_bytes, "c");
}

TEST(Win32ProcessRunner, NoHandleIsNeverTakenForAnOpenOne) {
    // CreateFileW answers INVALID_HANDLE_VALUE, not null, when it fails.
    Handle failed(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(failed);
    Handle reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(reset);
    reset.reset(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(reset);
    EXPECT_EQ(reset.get(), nullptr);

    // The empty input that cannot be opened is a failure with the system's code, not a handle.
    Handle input;
    EXPECT_FALSE(open_empty_input(input, L"\\\\.\\orvane-no-such-device"));
    EXPECT_FALSE(input);
    EXPECT_NE(GetLastError(), 0u);
    ASSERT_TRUE(open_empty_input(input));
    EXPECT_TRUE(input);
    char byte = 0;
    DWORD got = 1;
    EXPECT_TRUE(ReadFile(input.get(), &byte, 1, &got, nullptr));
    EXPECT_EQ(got, 0u);
}

TEST(Win32ProcessRunner, LargeOutputsOnBothPipesDoNotDeadlock) {
    constexpr std::size_t kEight = 8u << 20;
    auto r = run({"out-fill", std::to_string(kEight), "err-fill", std::to_string(kEight), "out-fill", "1"},
                 std::string(kEight, 'i'), 60s);
    // Each output keeps its first MiB; the rest was read to the end, or the program would not have ended.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_bytes, std::string(ProcessRequest::kOutputLimit, 'x'));
    EXPECT_EQ(r->stderr_bytes, std::string(ProcessRequest::kOutputLimit, 'x'));
    EXPECT_TRUE(r->stdout_cut);
    EXPECT_TRUE(r->stderr_cut);

    // Exactly the limit is not cut.
    auto full = run({"out-fill", std::to_string(ProcessRequest::kOutputLimit)});
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->stdout_bytes.size(), ProcessRequest::kOutputLimit);
    EXPECT_FALSE(full->stdout_cut);
    EXPECT_FALSE(full->stderr_cut);
}

TEST(Win32ProcessRunner, ArgumentsArriveUnchanged) {
    const std::vector<std::string> args = {
        "", "plain", "two words", "tab\there", "quote\"inside", "\"", "\\", "trailing\\", "trailing space\\",
        "\\\\server\\share", "a\\\\\"b", "中文 参数", "{\"json\": [1, 2]}", "-Command", "$(x) & | < > ^ %PATH%",
    };
    std::vector<std::string> request = {"args"};
    request.insert(request.end(), args.begin(), args.end());
    auto r = run(request);
    ASSERT_TRUE(r.ok()) << r.error();
    std::string expected;
    for (const auto& a : args) expected += a + "\n";
    EXPECT_EQ(r->stdout_bytes, expected);

    EXPECT_EQ(quote_argument(L"a b\\"), L"\"a b\\\\\"");
    EXPECT_EQ(quote_argument(L"x\\\"y"), L"\"x\\\\\\\"y\"");
    EXPECT_EQ(quote_argument(L"simple\\path"), L"simple\\path");
}

TEST(Win32ProcessRunner, FindsProgramsOnThePathAndReportsStartFailures) {
    test::ScratchDir dir;
    fs::copy_file(kEmit, dir.path() / "orvane-emit-copy.exe");
    std::wstring old_path(32768, L'\0');
    old_path.resize(GetEnvironmentVariableW(L"PATH", old_path.data(), 32768));
    SetEnvironmentVariableW(L"PATH", (dir.path().wstring() + L";" + old_path).c_str());
    auto found = run({"out", "6f6b"}, std::nullopt, 120s, "orvane-emit-copy");
    SetEnvironmentVariableW(L"PATH", old_path.c_str());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->stdout_bytes, "ok");

    // Programs of the system directory are found as well.
    auto cmd = run({"/c", "echo", "hi"}, std::nullopt, 120s, "cmd");
    ASSERT_TRUE(cmd.ok()) << cmd.error();
    EXPECT_NE(cmd->stdout_bytes.find("hi"), std::string::npos);

    for (std::string missing : {"orvane-no-such-program", "C:\\no\\such\\dir\\x.exe", ""}) {
        auto r = run({}, std::nullopt, 120s, missing);
        ASSERT_FALSE(r.ok()) << missing;
        // The system's own text; only its form is fixed.
        EXPECT_TRUE(r.error().ends_with(" (os error 2)") || r.error().ends_with(" (os error 3)")) << r.error();
    }
}

bool process_alive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

TEST(Win32ProcessRunner, TheTimeOutEndsTheChildAndTheGrandchild) {
    test::ScratchDir dir;
    fs::path pid_file = dir.path() / "grandchild.pid";
    auto started = std::chrono::steady_clock::now();
    auto r = run({"grandchild", to_utf8(pid_file.wstring()), "forever"}, std::nullopt, 2s);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "执行超时（2 秒）");
    EXPECT_LT(took, 30s);

    std::ifstream in(pid_file);
    DWORD pid = 0;
    ASSERT_TRUE(in >> pid) << "the grandchild did not start";
    // It held our pipes too; it must be gone, not merely cut off from them.
    for (int i = 0; i < 50 && process_alive(pid); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(process_alive(pid));
}

TEST(Win32ProcessRunner, CommandOutputThroughTheRealRunner) {
    CodePageDecoder gbk(936);
    CommandOutputChecker checker(system_process_runner(), gbk);
    CheckItemConfig i;
    i.id = "cmd";
    i.category = "命令";
    i.name = "输出";
    i.type = "command_output";
    i.severity = "info";
    // "中文" in code page 936, on stdout.
    i.command = kEmit + " out d6d0cec4";
    auto r = checker.check(i);
    EXPECT_EQ(r.message, "命令执行完成");
    EXPECT_EQ(r.details, std::optional<std::string>("中文"));
}

}  // namespace
}  // namespace orvane
