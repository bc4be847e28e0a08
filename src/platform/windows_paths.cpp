#include "platform/windows_paths.h"

namespace orvane {

OpenFailureMeaning open_failure_meaning(unsigned long code) {
    switch (code) {
        case 2:     // ERROR_FILE_NOT_FOUND
        case 3:     // ERROR_PATH_NOT_FOUND
        case 15:    // ERROR_INVALID_DRIVE
        case 53:    // ERROR_BAD_NETPATH
        case 67:    // ERROR_BAD_NET_NAME
            return OpenFailureMeaning::missing;
        case 32:    // ERROR_SHARING_VIOLATION: held open without sharing (the paging file)
        case 1920:  // ERROR_CANT_ACCESS_FILE: an app execution alias, a reparse point of its own kind
            return OpenFailureMeaning::exists;
        default:
            return OpenFailureMeaning::failed;
    }
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

std::wstring long_path_form(std::wstring_view p) {
    // "\\?\", "\\.\" and "\??\" already name the object without the Win32 length rule.
    if (p.size() >= 4 && is_separator(p[0]) && (p[1] == L'?' || is_separator(p[1])) &&
        (p[2] == L'?' || p[2] == L'.') && is_separator(p[3]))
        return std::wstring(p);
    if (p.size() >= 3 && is_letter(p[0]) && p[1] == L':' && p[2] == L'\\') return L"\\\\?\\" + std::wstring(p);
    if (p.size() >= 3 && p[0] == L'\\' && p[1] == L'\\' && !is_separator(p[2]))
        return L"\\\\?\\UNC\\" + std::wstring(p.substr(2));
    return std::wstring(p);
}

}  // namespace orvane
