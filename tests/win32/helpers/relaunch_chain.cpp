// The process entry's elevation step with a token that reports "not elevated" and the real
// relaunch ("runas", which here starts the program again at the same rights, as it does for a
// standard user with UAC turned off). Each start appends a line to the file named by
// ORVANE_CHAIN_LOG: "relaunched" or "run". After eight starts it stops by itself, so that a
// chain that does not end cannot run for ever.
#include <windows.h>

#include <string>

#include "platform/elevation.h"
#include "platform/exe_path.h"

namespace {

class NeverElevated final : public orvane::Elevation {
public:
    std::optional<bool> is_elevated() const override { return false; }
    bool can_relaunch() const override { return true; }
    void relaunch(const std::filesystem::path& exe) const override { orvane::system_elevation().relaunch(exe); }
    bool is_own_relaunch() const override { return orvane::system_elevation().is_own_relaunch(); }
};

std::wstring env(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

// Appends the line and answers how many lines the file held before.
int append(const std::wstring& log, const std::string& line) {
    HANDLE h = CreateFileW(log.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    OVERLAPPED whole{};
    LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    int lines = 0;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        for (DWORD i = 0; i < got; ++i) lines += buf[i] == '\n';
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(h);
    return lines;
}

}  // namespace

int wmain() {
    const std::wstring log = env(L"ORVANE_CHAIN_LOG");
    if (log.empty()) return 2;
    NeverElevated elevation;
    // Looked at before deciding, as the entry does; a line is written for each start.
    if (append(log, "start") >= 16) return 3;
    auto decision = orvane::decide_entry(elevation, orvane::system_exe_path());
    switch (decision.action) {
        case orvane::EntryDecision::Action::run:
            append(log, env(L"ORVANE_RELAUNCHED").empty() ? "run" : "run, still marked");
            return 0;
        case orvane::EntryDecision::Action::exit_relaunched:
            append(log, "relaunched");
            return 0;
        case orvane::EntryDecision::Action::fatal:
            append(log, "fatal");
            return 101;
    }
    return 0;
}
