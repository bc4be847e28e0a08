#pragma once
// Plain file operations on the system's own calls, for the places that need more than the standard
// streams give: exclusive creation, appending, durable writes and replacing a file. Paths are given
// as std::filesystem paths (UTF-16 at every call on Windows). A failed call returns kBadFile, -1 or
// false, and last_os_error() then holds the system's code for os_error_text().
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>

namespace orvane::os {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kBadFile = -1;

enum class OpenMode {
    read,                // an existing file, from its start
    append_or_create,    // writes go to the end; created when missing
    // A new file for the given name, held until closed: no other process can take it for
    // abandoned (remove_abandoned_file), and the hold ends with the process, however it ends. No
    // other process can make the call wait. Until name_file() or commit_file() keeps it, a writer
    // that ends, however, leaves nothing behind: on Linux the file has no name yet where the file
    // system allows it; otherwise it is created under its name (failing when the name exists)
    // readable by its owner only until held, and fails as "exists" when another process locked it
    // first or removed it as abandoned: try another name (such a file is left behind, for a sweep).
    // On Windows the file is created under its name (failing when it exists), to be deleted when
    // closed, and no one else may write, rename or delete it meanwhile.
    create_new,
};

// Handles are not inherited by child processes.
FileHandle open_file(const std::filesystem::path& path, OpenMode mode);
// Bytes read (0 at the end), or -1.
std::ptrdiff_t read_file(FileHandle file, char* buffer, std::size_t capacity);
// Bytes written (one call; may be short), or -1. Interrupted calls are retried.
std::ptrdiff_t write_file(FileHandle file, const char* data, std::size_t size);
// For an append_or_create file: the bytes in one piece at the end, never mixed with another
// writer's appended piece (other threads and processes included); no retry after a short write.
bool append_whole(FileHandle file, const char* data, std::size_t size);
// Writes every byte; false on the first failure.
bool write_all(FileHandle file, const char* data, std::size_t size);
// The file's contents reach the disk before this returns.
bool sync_file(FileHandle file);
// Read and execute rights for everyone, write for the owner (0755); nothing to do on Windows.
bool make_executable(FileHandle file);
bool close_file(FileHandle file);

bool remove_file(const std::filesystem::path& path);
// Renames `from` to `to`, replacing a file of that name, written through to the disk. On Windows a
// file of that name that is in use (a program running from it, a scanner reading it) is moved
// aside and removed after (at the next system start while its program runs); when the new file
// cannot take its place, the old one is put back and the call fails.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// For a create_new file: keeps it under the name `path` from now on, when closed too (see
// OpenMode): gives it that name where it has none yet, failing when the name exists. It stays held
// and open. On Linux, where a file without a name cannot be given one, a copy made under that name
// (the same bytes and mode) takes its place behind the same handle.
bool name_file(FileHandle file, const std::filesystem::path& path);
// For a create_new file: names it `from` where it has no name yet (name_file), renames it over `to`
// and closes it; on failure it removes the file instead (false then, with last_os_error() of the
// step that failed). The
// file stays held until it has its new name. On Windows the rename goes through the handle, so it
// renames this file whatever `from` names meanwhile; a file named `to` that is in use is moved
// aside as by replace_file().
bool commit_file(FileHandle file, const std::filesystem::path& from, const std::filesystem::path& to);
// For a create_new file that another thread may still be writing to: it goes as soon as possible
// without a name: its name is removed at once (Linux; nothing to remove where it has none yet), or
// as soon as the file is closed, at the latest when the process ends (Windows, where a held file
// cannot be deleted by name). The handle stays open.
bool discard_file(FileHandle file, const std::filesystem::path& path);
// Removes a regular file that no one holds as a create_new file (its writer has closed it or has
// ended); false when it is held, is not a regular file (a folder, a link) or cannot be removed.
bool remove_abandoned_file(const std::filesystem::path& path);
// True when the entry's metadata can be read (links followed); a folder counts too.
bool path_exists(const std::filesystem::path& path);

// The code of the last failure of the calls above: errno on Linux, GetLastError() on Windows.
int last_os_error();
// The system's code for "not enough memory".
int out_of_memory_error();
// Whether a code says the name already exists (a create_new collision).
bool is_already_exists(int code);
// The system's code for "the operation was cancelled".
int cancelled_error();

// The broken-down local time of `t`, in the system's time zone.
std::tm local_time(std::time_t t);
// This process's id.
unsigned long current_process_id();

}  // namespace orvane::os
