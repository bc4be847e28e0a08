// Elevation on Windows: the process token's TokenElevation; "runas" through the shell.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/elevation.h"
#include "platform/win32/token_elevation.h"
#include "platform/win32/wide.h"

namespace orvane {

std::optional<bool> token_is_elevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    elevation.TokenIsElevated = 0;
    DWORD returned = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &returned)) return std::nullopt;
    return elevation.TokenIsElevated != 0;
}

namespace {

// Set in the environment of a relaunched process.
constexpr const wchar_t* kRelaunchMark = L"ORVANE_RELAUNCHED";

class Win32Elevation final : public Elevation {
public:
    std::optional<bool> is_elevated() const override {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
        auto elevated = token_is_elevated(token);
        CloseHandle(token);
        return elevated;
    }

    bool can_relaunch() const override { return true; }

    void relaunch(const std::filesystem::path& exe) const override {
        std::wstring verb = to_wide("runas");
        std::wstring file = exe.wstring();
        // The new process inherits this environment when "runas" starts it without elevating it
        // (UAC turned off); the mark then tells it not to relaunch once more.
        SetEnvironmentVariableW(kRelaunchMark, L"1");
        // The result is not examined: a refused prompt ends like an accepted one.
        (void)ShellExecuteW(nullptr, verb.c_str(), file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        SetEnvironmentVariableW(kRelaunchMark, nullptr);
    }

    bool is_own_relaunch() const override {
        wchar_t value[8];
        const DWORD n = GetEnvironmentVariableW(kRelaunchMark, value, 8);
        if (n == 0) return false;
        SetEnvironmentVariableW(kRelaunchMark, nullptr);
        return n == 1 && value[0] == L'1';
    }
};

}  // namespace

const Elevation& system_elevation() {
    static const Win32Elevation instance;
    return instance;
}

}  // namespace orvane
