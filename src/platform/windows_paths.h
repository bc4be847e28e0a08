#pragma once
// Two rules of Windows paths, kept free of system calls so that they can be checked on every
// platform: what a failed open says about a path's existence, and the long form of a full path.
#include <string>
#include <string_view>

namespace orvane {

// What a failed CreateFileW (no access rights asked for) says about the entry.
enum class OpenFailureMeaning {
    missing,  // the entry, its folder, the drive, the server or the share is not there
    exists,   // the entry is there but refuses even this open (the paging file, an app alias)
    failed,   // nothing can be said: access denied, an invalid name, ...
};

// By the system's error code (GetLastError).
OpenFailureMeaning open_failure_meaning(unsigned long code);

// The form of a full (absolute, normalised) path that is not held to MAX_PATH characters:
// "C:\x" gives "\\?\C:\x", "\\server\share\x" gives "\\?\UNC\server\share\x". Paths already in a
// device form ("\\?\", "\\.\", "\??\"), relative paths and anything else come back unchanged.
std::wstring long_path_form(std::wstring_view full_path);

}  // namespace orvane
