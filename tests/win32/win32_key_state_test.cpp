// Key state on Windows: a live helper process holds a key down through SendInput.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "checkers/keyboard_state.h"
#include "platform/key_state.h"
#include "platform/sleeper.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The helper with a pipe on its input (closing it releases the key) and one on its output.
class KeyHolder {
public:
    // Starts the key-pressing helper with a virtual-key code in hex, its input and output
    // redirected to pipes whose other ends the test keeps. next_word reads the helper's reports of
    // the key going down or up, and release closes the input pipe to make the helper let go. The
    // destructor calls release before waiting for the helper, so the helper is told to release the
    // key before it is waited for.
    explicit KeyHolder(const wchar_t* vk_hex) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE in_r, out_w;
        CreatePipe(&in_r, &in_w_, &sa, 0);
        CreatePipe(&out_r_, &out_w, &sa, 0);
        // The test's own ends must not be inherited: a child holding a copy of in_w_ would keep
        // the input pipe open after release, and the helper would not see its end.
        SetHandleInformation(in_w_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out_r_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in_r;
        si.hStdOutput = out_w;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring line = L"\"" ORVANE_TEST_BIN_DIR L"/helper_press_key.exe\" " + std::wstring(vk_hex);
        PROCESS_INFORMATION pi{};
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
        // The child holds its own copies now; closing the parent's lets a read on out_r_ end once
        // the helper exits instead of blocking.
        CloseHandle(in_r);
        CloseHandle(out_w);
        if (started_) {
            CloseHandle(pi.hThread);
            process_ = pi.hProcess;
        }
    }
    ~KeyHolder() {
        release();
        if (process_) {
            WaitForSingleObject(process_, 10000);
            CloseHandle(process_);
        }
        CloseHandle(out_r_);
    }
    bool started() const { return started_; }
    // The next word the helper writes ("down" or "up").
    std::string next_word() {
        std::string word;
        char c;
        DWORD n = 0;
        while (ReadFile(out_r_, &c, 1, &n, nullptr) && n == 1 && c != '\n') word += c;
        return word;
    }
    void release() {
        if (in_w_) CloseHandle(in_w_);
        in_w_ = nullptr;
    }

private:
    HANDLE in_w_ = nullptr, out_r_ = nullptr, process_ = nullptr;
    bool started_ = false;
};

TEST(Win32KeyState, SeesAKeyHeldByAnotherProcess) {
    const KeyState& keys = system_key_state();
    constexpr std::uint8_t kF8 = 0x77;
    EXPECT_FALSE(keys.is_down(kF8));
    KeyHolder holder(L"77");
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.next_word(), "down");
    bool seen = false;
    // Polls up to 50 times at 20 ms, about a second, before giving up on seeing the key down.
    for (int i = 0; i < 50 && !(seen = keys.is_down(kF8)); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(keys.is_down(0x78));  // F9 was never pressed

    holder.release();
    ASSERT_EQ(holder.next_word(), "up");
    bool released = false;
    for (int i = 0; i < 50 && !(released = !keys.is_down(kF8)); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(released);
}

}  // namespace
}  // namespace orvane
