// Running processes on Windows: a Toolhelp32 snapshot, each process's executable file name.
#include <windows.h>
#include <tlhelp32.h>

#include "platform/process_list.h"
#include "platform/win32/wide.h"

namespace orvane {
namespace {

class Win32ProcessList final : public ProcessList {
public:
    // Takes one snapshot of every process and converts each szExeFile, the executable's file name
    // without a directory, to UTF-8. When the snapshot fails, the list is empty, so that cannot be
    // told apart from no processes.
    std::vector<std::string> process_names() const override {
        std::vector<std::string> names;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return names;
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless dwSize holds the structure's size.
        entry.dwSize = sizeof entry;
        for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
            names.push_back(to_utf8(entry.szExeFile));
        CloseHandle(snapshot);
        return names;
    }
};

}  // namespace

// Built on the first call, then the same instance is returned each time.
const ProcessList& system_process_list() {
    static const Win32ProcessList instance;
    return instance;
}

}  // namespace orvane
