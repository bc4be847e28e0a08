// Stands in for powershell.exe in the WMI tests (Wine's own prints nothing). Copied into a test
// folder as "powershell.exe" and found first on PATH. It writes its arguments as a JSON array of
// strings to the file named by FAKE_POWERSHELL_RECORD (when set), then copies the file named by
// FAKE_POWERSHELL_OUTPUT (when set) to stdout and the file named by FAKE_POWERSHELL_ERROR (when
// set) to stderr, after reading its standard input to the end, as the real one would read it.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring env(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            wsprintfA(esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD w = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
    CloseHandle(h);
}

std::string read_handle(HANDLE h) {
    std::string out;
    char buf[4096];
    DWORD r = 0;
    while (ReadFile(h, buf, sizeof buf, &r, nullptr) && r > 0) out.append(buf, r);
    return out;
}

void copy_to(const std::wstring& path, DWORD which) {
    if (path.empty()) return;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string bytes = read_handle(h);
    CloseHandle(h);
    DWORD w = 0;
    WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string input = read_handle(GetStdHandle(STD_INPUT_HANDLE));
    std::wstring record = env(L"FAKE_POWERSHELL_RECORD");
    if (!record.empty()) {
        std::string json = "{\"args\":[";
        for (int i = 1; i < argc; ++i) json += (i > 1 ? "," : "") + json_string(utf8(argv[i]));
        json += "],\"stdin\":" + json_string(input) + "}";
        write_file(record, json);
    }
    copy_to(env(L"FAKE_POWERSHELL_OUTPUT"), STD_OUTPUT_HANDLE);
    copy_to(env(L"FAKE_POWERSHELL_ERROR"), STD_ERROR_HANDLE);
    return 0;
}
