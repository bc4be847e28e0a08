// File operations on the Win32 API, with UTF-16 paths.
#include "platform/os_file.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace orvane::os {

namespace {

HANDLE handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// Others may read, write, rename and delete a file while it is open, as on Linux; except a
// create_new file, which is held from its creation on: only readers may share it, so that nobody
// can delete it by name (remove_abandoned_file) until it is closed, by us or by the system when
// the process ends.
DWORD share_mode(OpenMode mode) {
    if (mode == OpenMode::create_new) return FILE_SHARE_READ;
    return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

// Whether the file of the handle (opened with DELETE access) is deleted once its last handle is
// closed, by us or by the system when the process ends.
bool set_delete_on_close(HANDLE file, bool remove) {
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

}  // namespace

FileHandle open_file(const std::filesystem::path& path, OpenMode mode) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case OpenMode::read: break;
        case OpenMode::append_or_create:
            // Read rights too, for the lock of append_whole.
            access = FILE_APPEND_DATA | GENERIC_READ | SYNCHRONIZE;
            disposition = OPEN_ALWAYS;
            break;
        case OpenMode::create_new:
            // DELETE for discard_file().
            access = GENERIC_WRITE | DELETE;
            disposition = CREATE_NEW;
            break;
    }
    HANDLE h = CreateFileW(os_path(path).c_str(), access, share_mode(mode), nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kBadFile;
    // A new file is to be deleted when it is closed until name_file() keeps it: a writer that ends
    // before then, however, leaves nothing behind. Where that cannot be set, it is kept as made.
    if (mode == OpenMode::create_new) set_delete_on_close(h, true);
    return reinterpret_cast<FileHandle>(h);
}

std::ptrdiff_t read_file(FileHandle file, char* buffer, std::size_t capacity) {
    DWORD want = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (!ReadFile(handle(file), buffer, want, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t write_file(FileHandle file, const char* data, std::size_t size) {
    DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(handle(file), data, want, &done, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(done);
}

bool append_whole(FileHandle file, const char* data, std::size_t size) {
    // Appends through FILE_APPEND_DATA are whole on Windows itself; the lock keeps it so where the
    // system emulates them with a seek and a write (Wine).
    OVERLAPPED whole{};
    if (!LockFileEx(handle(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return false;
    bool ok = write_file(file, data, size) >= 0;
    UnlockFileEx(handle(file), 0, MAXDWORD, MAXDWORD, &whole);
    return ok;
}

bool sync_file(FileHandle file) { return FlushFileBuffers(handle(file)) != 0; }

bool make_executable(FileHandle) { return true; }

bool close_file(FileHandle file) { return CloseHandle(handle(file)) != 0; }

bool remove_file(const std::filesystem::path& path) { return DeleteFileW(os_path(path).c_str()) != 0; }

namespace {

// How long a file in use may hold up a replacement: 20 tries, 100 ms apart.
constexpr int kReplaceTries = 20;
constexpr DWORD kReplacePauseMs = 100;

// What a file in use answers: a running program's image (5) or a file opened without sharing (32).
bool in_use(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; }

// ".<name>.old-<pid>-<count>" beside `target`.
std::wstring aside_name(const std::wstring& target) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    return target.substr(0, start) + L"." + target.substr(start) + L".old-" + std::to_wstring(GetCurrentProcessId()) +
           L"-" + std::to_wstring(counter++);
}

// Gives the source the name `target` through `move_source(replace)`, which replaces a file of that
// name when `replace` is true: as replace_file() describes.
template <typename MoveSource>
bool replace_with(const std::wstring& target, const MoveSource& move_source) {
    if (move_source(true)) return true;
    DWORD error = GetLastError();
    // A folder of that name is never moved aside.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (!in_use(error) || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(error);
        return false;
    }

    // The file of that name is in use: a program runs from it, or a scanner reads it. A running
    // image may still be renamed, so it is moved aside and the new file takes its name; a file
    // held without leave to rename is waited for a little.
    std::wstring aside;
    for (int tries = 1;; ++tries) {
        aside = aside_name(target);
        if (MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) break;
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            // Gone meanwhile: a plain move does it now.
            return move_source(true);
        }
        if ((!in_use(error) && error != ERROR_ALREADY_EXISTS) || tries == kReplaceTries) {
            SetLastError(error);
            return false;
        }
        Sleep(kReplacePauseMs);
        if (move_source(true)) return true;
    }
    for (int tries = 1;; ++tries) {
        if (move_source(false)) break;
        error = GetLastError();
        if (!in_use(error) || tries == kReplaceTries) {
            // Everything as it was: the old file back under its name.
            MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
            SetLastError(error);
            return false;
        }
        Sleep(kReplacePauseMs);
    }
    // The old file goes now, or, while its program still runs, when the system next starts.
    if (!DeleteFileW(aside.c_str())) MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return true;
}

}  // namespace

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring source = os_path(from);
    const std::wstring target = os_path(to);
    return replace_with(target, [&](bool replace) {
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        return MoveFileExW(source.c_str(), target.c_str(), flags) != 0;
    });
}

bool path_exists(const std::filesystem::path& path) {
    // No access rights asked for: a file that cannot be read still answers; links are followed.
    HANDLE h = CreateFileW(os_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

int last_os_error() { return static_cast<int>(GetLastError()); }

int out_of_memory_error() { return ERROR_NOT_ENOUGH_MEMORY; }

bool is_already_exists(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

int cancelled_error() { return ERROR_OPERATION_ABORTED; }

std::tm local_time(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

}  // namespace orvane::os

// The held temporary files of OpenMode::create_new: renaming, discarding and sweeping them.
namespace orvane::os {

namespace {

// Renames the file of the handle (opened with DELETE access) to the full path `target`.
bool rename_held(HANDLE file, const std::wstring& target, bool replace) {
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    // FILE_RENAME_INFO ends in the name; the buffer is aligned for the structure.
    std::vector<std::uint64_t> buffer((offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t) + 7) / 8);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.c_str(), name_bytes + sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size() * 8)) != 0;
}

}  // namespace

bool name_file(FileHandle file, const std::filesystem::path&) {
    // It has its name since it was made; from now on it is kept when closed.
    return set_delete_on_close(handle(file), false);
}

bool commit_file(FileHandle file, const std::filesystem::path& from, const std::filesystem::path& to) {
    // Renamed through the handle while it is still held: closed first and renamed by name, the file
    // would be open to anyone for that moment, another instance's sweep among them.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(to, ec);
    const std::wstring target = os_path(ec ? to : full);
    const bool renamed = name_file(file, from) && replace_with(target, [&](bool replace) {
                             return rename_held(handle(file), target, replace);
                         });
    const DWORD error = GetLastError();
    if (renamed) {
        FlushFileBuffers(handle(file));
    } else {
        set_delete_on_close(handle(file), true);
    }
    CloseHandle(handle(file));
    SetLastError(error);
    return renamed;
}

bool discard_file(FileHandle file, const std::filesystem::path&) { return set_delete_on_close(handle(file), true); }

bool remove_abandoned_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(os_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return false;
    // A writer's handle shares no deletion: refused with a sharing violation while it is open.
    return DeleteFileW(os_path(path).c_str()) != 0;
}

}  // namespace orvane::os
