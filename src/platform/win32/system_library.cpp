#include "platform/win32/system_library.h"

namespace orvane {

HMODULE system_library(const wchar_t* name) {
    // A handle from LoadLibraryExW is counted: loading again while it is loaded gives the same one.
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace orvane
