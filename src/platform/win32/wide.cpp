/*
 * Converts text between UTF-8 and UTF-16 by a sizing call then a filling call, expands absolute
 * paths with GetFullPathNameW before long_path_form prefixes them, and renders Win32 error codes
 * as text.
 */
#include "platform/win32/wide.h"

#include <windows.h>

#include "platform/windows_paths.h"

namespace orvane {

std::wstring to_wide(std::string_view text) {
    // Zero length makes the conversion calls fail, so empty text returns here.
    if (text.empty()) return std::wstring();
    // The first call, with no buffer, gives the exact unit count; the explicit length means no
    // terminator.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_absolute(std::wstring_view p) {
    if (p.size() >= 3 && p[1] == L':' && is_separator(p[2])) return true;
    // A \\server\share path counts as absolute, but device forms (\\?\, \\.\) do not, so they pass
    // through unchanged.
    return p.size() >= 3 && is_separator(p[0]) && is_separator(p[1]) && p[2] != L'?' && p[2] != L'.';
}

std::wstring long_os_path(std::wstring_view path) {
    // A NUL inside would end the text early: such a path goes on unchanged and fails as it is.
    if (!is_absolute(path) || path.find(L'\0') != std::wstring_view::npos) return std::wstring(path);
    std::wstring given(path);
    std::wstring full(given.size() + 16, L'\0');
    // A short buffer returns the size needed with the terminator, a fitting one the length
    // without: a 100-character result in 60 units returns 101, then 100 < 101.
    for (;;) {
        DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        // Failure leaves the path as given.
        if (n == 0) return given;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    return long_path_form(full);
}

}  // namespace

std::wstring os_path_utf8(std::string_view utf8_path) { return long_os_path(to_wide(utf8_path)); }

std::wstring os_path(const std::filesystem::path& path) { return long_os_path(path.native()); }

std::string win32_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (n > 0 && buffer) text.assign(buffer, n);
    if (buffer) LocalFree(buffer);
    // System messages end in a line break, trimmed here.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    // Without system text, code N gives "Unknown error (os error N)".
    std::string out = text.empty() ? "Unknown error" : to_utf8(text);
    return out + " (os error " + std::to_string(code) + ")";
}

}  // namespace orvane
