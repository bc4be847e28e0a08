#pragma once
// What our messages carry for a few file-system failures on this system: literal texts on Linux;
// on Windows the system's own text for its code (Wine's words differ from Windows', so they are
// never written out).
#include <string>

#include "util/os_error.h"

namespace orvane::test {

// A missing file.
inline std::string text_not_found() {
#ifdef _WIN32
    return os_error_text(2);
#else
    return "No such file or directory (os error 2)";
#endif
}

// A missing folder on the way to a file.
inline std::string text_path_not_found() {
#ifdef _WIN32
    return os_error_text(3);
#else
    return "No such file or directory (os error 2)";
#endif
}

// A folder where a file is read or replaced.
inline std::string text_is_directory() {
#ifdef _WIN32
    return os_error_text(5);
#else
    return "Is a directory (os error 21)";
#endif
}

}  // namespace orvane::test
