#pragma once
// Where the process takes the DLLs it loads at run time.

namespace orvane {

// Windows: from the system folder only, never from the program's own folder or the working
// directory (an elevated program run from a downloads folder would take a DLL planted beside it).
// A DLL of our own is loaded by its full path. Called first thing at start; nothing elsewhere.
void restrict_dll_search();

}  // namespace orvane
