// Holds Wine's desktop up for a whole test run: scripts/test-windows runs it, with its standard
// streams on /dev/null, before the first test.
//
// Wine starts its desktop process (explorer.exe /desktop) when the first program needs the desktop
// window, and that process keeps the standard streams of the program that started it; it ends about a
// second after the last other program on the desktop has ended. Started by a test, it would hold that
// test's output pipe open, and ctest would wait for it until the last test with a window ended.
//
// This program starts a copy of itself, which asks for the desktop window (so the desktop process
// starts now, with the streams this program was given) and then stays on the desktop until the Wine
// server ends, so that the desktop never ends in between and no test starts it again. It returns once
// the copy is on the desktop: 0, or 1 when the copy could not be started or did not get there within
// a minute.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"hold") == 0) {
        // The copy: argv[2] is the event that tells the first one it is on the desktop.
        HANDLE ready = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::wcstoull(argv[2], nullptr, 10)));
        GetDesktopWindow();
        SetEvent(ready);
        CloseHandle(ready);
        for (;;) Sleep(INFINITE);
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE ready = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (!ready || length == 0 || length == MAX_PATH) return 1;
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" hold " + std::to_wstring(reinterpret_cast<ULONG_PTR>(ready));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION copy{};
    // No console of its own; the event and the standard streams (/dev/null) are inherited.
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                        &copy)) {
        return 1;
    }
    HANDLE either[] = {ready, copy.hProcess};
    return WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0 ? 0 : 1;
}
