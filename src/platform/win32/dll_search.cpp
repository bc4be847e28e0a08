/*
 * Makes later DLL loads search only the system folder by default.
 */
#include "platform/dll_search.h"

#include <windows.h>

namespace orvane {

void restrict_dll_search() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace orvane
