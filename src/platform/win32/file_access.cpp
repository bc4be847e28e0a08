// File-system questions on Windows, with UTF-16 paths.
#include <windows.h>

#include "platform/file_access.h"
#include "platform/windows_paths.h"
#include "platform/win32/wide.h"

namespace orvane {
namespace {

// An embedded NUL would end the wide path early, so such paths are refused before any system call.
bool has_interior_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Owns the handle and closes it on destruction; copying is deleted so that it is closed only once.
class HandleReadStream final : public ReadStream {
public:
    explicit HandleReadStream(HANDLE h) : h_(h) {}
    ~HandleReadStream() override { CloseHandle(h_); }
    HandleReadStream(const HandleReadStream&) = delete;
    HandleReadStream& operator=(const HandleReadStream&) = delete;

    Result<std::size_t> read(char* buffer, std::size_t capacity) override {
        // ReadFile takes a DWORD count, so one read asks for at most 0x40000000 bytes and callers
        // get a short count.
        DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
        DWORD got = 0;
        if (!ReadFile(h_, buffer, want, &got, nullptr)) {
            DWORD e = GetLastError();
            // A broken pipe or end of file is reported as a zero-byte read, the end of the stream,
            // not as an error.
            if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return std::size_t{0};
            return make_error(win32_error_text(e));
        }
        return static_cast<std::size_t>(got);
    }

private:
    HANDLE h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Win32FileAccess final : public FileAccess {
public:
    Result<bool> exists(const std::string& path) const override {
        if (has_interior_nul(path)) return make_error(win32_error_text(ERROR_INVALID_NAME));
        // No access rights asked for, so a file that cannot be read still exists; directories
        // open with backup semantics; links are followed.
        HANDLE h = CreateFileW(os_path_utf8(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return true;
        }
        DWORD e = GetLastError();
        // open_failure_meaning sorts the failure codes: some mean the path is absent, some that it
        // exists but could not be opened, and the rest are errors.
        switch (open_failure_meaning(e)) {
            case OpenFailureMeaning::missing: return false;
            case OpenFailureMeaning::exists: return true;
            case OpenFailureMeaning::failed: break;
        }
        return make_error(win32_error_text(e));
    }

    bool has_metadata(const std::string& path) const override {
        if (has_interior_nul(path)) return false;
        WIN32_FILE_ATTRIBUTE_DATA data;
        // True only when the attributes can be read; any failure, a missing path included, gives
        // false.
        return GetFileAttributesExW(os_path_utf8(path).c_str(), GetFileExInfoStandard, &data) != 0;
    }

    Result<std::unique_ptr<ReadStream>> open_for_reading(const std::string& path) const override {
        if (has_interior_nul(path)) return make_error(win32_error_text(ERROR_INVALID_NAME));
        HANDLE h = CreateFileW(os_path_utf8(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) return make_error(win32_error_text(GetLastError()));
        // The stream takes the handle before the type check, so its destructor closes the handle
        // on the early return.
        auto stream = std::make_unique<HandleReadStream>(h);
        // A device ("NUL", "CON", a COM port) or a pipe is not read: it could give bytes for ever.
        if (GetFileType(h) != FILE_TYPE_DISK) return make_error(std::string(kNotRegularFileText));
        return std::unique_ptr<ReadStream>(std::move(stream));
    }
};

}  // namespace

const FileAccess& system_file_access() {
    static const Win32FileAccess instance;
    return instance;
}

}  // namespace orvane
