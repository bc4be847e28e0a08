#pragma once
// A DLL of the system folder, loaded at run time from there alone. A DLL that is not one of the
// system's known DLLs is never imported by name: at load time the program's own folder is searched
// first, so a file planted beside the program would be taken.
#include <windows.h>

namespace orvane {

// The module, kept for the life of the process (each call counts one more load: look functions up
// once); null when it cannot be loaded.
HMODULE system_library(const wchar_t* name);

// A function of it, or null.
template <class F>
F* system_function(const wchar_t* library, const char* name) {
    HMODULE module = system_library(library);
    return module ? reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace orvane
