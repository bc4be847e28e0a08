// Elevation on Windows. Wine runs every process elevated, so the not-elevated decision is shown
// with a fake; the relaunch itself ("runas") really starts the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/elevation.h"
#include "platform/win32/token_elevation.h"
#include "platform/win32/wide.h"
#include "support/fake_exe_path.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakeElevation final : public Elevation {
public:
    explicit FakeElevation(std::optional<bool> elevated) : elevated_(elevated) {}
    std::optional<bool> is_elevated() const override { return elevated_; }
    bool can_relaunch() const override { return true; }
    void relaunch(const fs::path& exe) const override { relaunched.push_back(exe); }
    bool is_own_relaunch() const override { return false; }
    mutable std::vector<fs::path> relaunched;

private:
    std::optional<bool> elevated_;
};

TEST(Win32Elevation, TheTokenIsAsked) {
    // The process's own token answers (Wine runs every process elevated, so the answer itself
    // cannot be checked against a second opinion here).
    auto elevated = system_elevation().is_elevated();
    ASSERT_TRUE(elevated.has_value());
    EXPECT_TRUE(system_elevation().can_relaunch());
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_EQ(token_is_elevated(token), elevated);
    CloseHandle(token);

    // Tokens that cannot be asked: no query right, a handle that is no token, none at all.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &token));
    EXPECT_EQ(token_is_elevated(token), std::nullopt);
    CloseHandle(token);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(token_is_elevated(event), std::nullopt);
    CloseHandle(event);
    EXPECT_EQ(token_is_elevated(nullptr), std::nullopt);
}

TEST(Win32Elevation, DecisionsOfTheEntry) {
    test::FakeExePath exe(fs::path(L"C:\\程序\\orvane.exe"));
    FakeElevation not_elevated(false);
    auto d = decide_entry(not_elevated, exe);
    EXPECT_EQ(d.action, EntryDecision::Action::exit_relaunched);
    ASSERT_EQ(not_elevated.relaunched.size(), 1u);
    EXPECT_EQ(not_elevated.relaunched[0], fs::path(L"C:\\程序\\orvane.exe"));

    FakeElevation elevated(true), unknown(std::nullopt);
    EXPECT_EQ(decide_entry(elevated, exe).action, EntryDecision::Action::run);
    EXPECT_EQ(decide_entry(unknown, exe).action, EntryDecision::Action::run);
    EXPECT_TRUE(elevated.relaunched.empty());
    EXPECT_TRUE(unknown.relaunched.empty());
}

std::string read_text(const fs::path& p) {
    std::string out;
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(h);
    return out;
}

// A token that reports "not elevated" and a "runas" that starts the same program at the same
// rights (UAC turned off): the second process goes on unelevated instead of relaunching again.
TEST(Win32Elevation, ARelaunchThatGivesNoRightsEndsTheChain) {
    test::ScratchDir dir;
    const fs::path log = dir.path() / "chain.log";
    SetEnvironmentVariableW(L"ORVANE_CHAIN_LOG", log.c_str());
    std::wstring line = L"\"" + fs::path(ORVANE_TEST_BIN_DIR "/helper_relaunch_chain.exe").wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const bool started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
    SetEnvironmentVariableW(L"ORVANE_CHAIN_LOG", nullptr);
    ASSERT_TRUE(started) << GetLastError();
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const std::string expected = "start\nrelaunched\nstart\nrun\n";
    for (int i = 0; i < 100 && read_text(log).size() < expected.size(); ++i) std::this_thread::sleep_for(100ms);
    // Time for a third start, which must not come.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(read_text(log), expected);
}

TEST(Win32Elevation, RunasStartsTheProgram) {
    test::ScratchDir dir;
    fs::path exe = dir.path() / u8"重启 测试.exe";  // a space and non-ASCII in the name
    fs::copy_file(ORVANE_TEST_BIN_DIR "/helper_emit.exe", exe);
    fs::path marker = dir.path() / "started";
    SetEnvironmentVariableW(L"ORVANE_EMIT_MARKER", marker.wstring().c_str());
    system_elevation().relaunch(exe);
    bool started = false;
    for (int i = 0; i < 100 && !(started = fs::exists(marker)); ++i) std::this_thread::sleep_for(100ms);
    SetEnvironmentVariableW(L"ORVANE_EMIT_MARKER", nullptr);
    EXPECT_TRUE(started);
    // The program may still hold its file for a moment.
    for (int i = 0; i < 50; ++i) {
        std::error_code ec;
        if (fs::remove(exe, ec) || !fs::exists(exe)) break;
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace
}  // namespace orvane
