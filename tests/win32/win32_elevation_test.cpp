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
