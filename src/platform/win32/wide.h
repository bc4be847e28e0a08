#pragma once
// UTF-8 <-> UTF-16 at the edge of the Win32 API: every text handed to or taken from a system call
// is UTF-16 there.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// The UTF-8 text as UTF-16; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view text);
// The UTF-16 text as UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

// A path as handed to the file functions: an absolute path ("C:\...", "\\server\share\...") is
// made full (separators, "." and ".." resolved as the system resolves them) and given in its long
// form ("\\?\..."), so that it is not held to MAX_PATH characters; any other path is unchanged.
std::wstring os_path(const std::filesystem::path& path);
std::wstring os_path_utf8(std::string_view utf8_path);

// "<system text> (os error N)" for a Win32 error code, the text from FormatMessageW.
std::string win32_error_text(unsigned long code);

}  // namespace orvane
