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
        // The result is not examined: a refused prompt ends like an accepted one.
        (void)ShellExecuteW(nullptr, verb.c_str(), file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
};

}  // namespace

const Elevation& system_elevation() {
    static const Win32Elevation instance;
    return instance;
}

}  // namespace orvane
