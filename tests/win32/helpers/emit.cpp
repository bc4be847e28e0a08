// A child program for the Windows process tests. Steps, run in order:
//   out HEX / err HEX        write the bytes to stdout / stderr
//   out-fill N / err-fill N  write N bytes 'x'
//   out-empty                write zero bytes to stdout (the pipe stays open)
//   cat                      copy stdin to stdout
//   args ...                 write each further argument (UTF-8) on its own line to stdout, then end
//   sleep MS                 sleep
//   grandchild FILE          start a copy of this program that writes its process id to FILE and
//                            then sleeps for ever
//   code-pages               write "<ANSI code page> <OEM code page>"
//   forever                  sleep for ever
// Without any step it creates the file named by ORVANE_EMIT_MARKER, when that is set (this tells
// the elevation test that a relaunch really started it).
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void write_all(DWORD which, const std::string& s) {
    HANDLE h = GetStdHandle(which);
    std::size_t done = 0;
    while (done < s.size()) {
        DWORD w = 0;
        if (!WriteFile(h, s.data() + done, static_cast<DWORD>(s.size() - done), &w, nullptr) || w == 0)
            std::exit(3);
        done += w;
    }
}

std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

[[noreturn]] void sleep_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 1) {
        wchar_t marker[32768];
        DWORD n = GetEnvironmentVariableW(L"ORVANE_EMIT_MARKER", marker, 32768);
        if (n > 0 && n < 32768) CloseHandle(CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::wstring step = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) std::exit(2);
            return utf8(argv[++i]);
        };
        if (step == L"out") write_all(STD_OUTPUT_HANDLE, from_hex(next()));
        else if (step == L"err") write_all(STD_ERROR_HANDLE, from_hex(next()));
        else if (step == L"out-fill") write_all(STD_OUTPUT_HANDLE, std::string(std::stoul(next()), 'x'));
        else if (step == L"err-fill") write_all(STD_ERROR_HANDLE, std::string(std::stoul(next()), 'x'));
        else if (step == L"out-empty") {
            DWORD w = 0;
            if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "", 0, &w, nullptr)) std::exit(3);
        } else if (step == L"cat") {
            char buf[4096];
            DWORD r = 0;
            while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &r, nullptr) && r > 0)
                write_all(STD_OUTPUT_HANDLE, std::string(buf, r));
        } else if (step == L"args") {
            for (++i; i < argc; ++i) write_all(STD_OUTPUT_HANDLE, utf8(argv[i]) + "\n");
        } else if (step == L"sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(next())));
        } else if (step == L"grandchild") {
            std::wstring file = argv[++i];
            wchar_t self[32768];
            GetModuleFileNameW(nullptr, self, 32768);
            std::wstring line = L"\"" + std::wstring(self) + L"\" write-pid \"" + file + L"\" forever";
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
                return 4;
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else if (step == L"write-pid") {
            std::wstring file = argv[++i];
            std::string pid = std::to_string(GetCurrentProcessId());
            // Written under another name first, so the test never reads a half-written id.
            std::wstring part = file + L".part";
            HANDLE h = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD w = 0;
            WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &w, nullptr);
            CloseHandle(h);
            MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
        } else if (step == L"code-pages") {
            write_all(STD_OUTPUT_HANDLE, std::to_string(GetACP()) + " " + std::to_string(GetOEMCP()));
        } else if (step == L"forever") {
            sleep_forever();
        } else {
            return 2;
        }
    }
    return 7;  // a non-zero exit code, which the runner must not care about
}
