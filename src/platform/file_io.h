#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_file.h"
#include "util/result.h"

namespace orvane {

// The whole file as bytes; the error is the system's text.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Writes the bytes to a new temporary file in the target's directory and renames it over the
// target once complete: readers see the old or the new contents, never a mix, and a failure leaves
// the old file as it was. The error is the system's text of the step that failed.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// A fresh, unused name for a temporary file beside `target` (same directory, hidden, unique):
// ".<name>.tmp-<32 hex digits, random>-<16 hex digits>", the last part a keyed hash of the name
// and the random part, so that no name made by anything else passes for one of ours.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// The target's file name when `name` is one that temporary_sibling() makes, its hash included.
std::optional<std::string> temporary_sibling_target(std::string_view name);

// A temporary file beside a target, created and open for writing, and held by this process until
// closed (os::OpenMode::create_new), so that remove_abandoned_temporaries() leaves it meanwhile.
// `path` is its name, or, where the system creates it without one, the name that os::name_file()
// or os::commit_file() gives it once it is written and flushed.
struct TemporaryFile {
    std::filesystem::path path;
    os::FileHandle file = os::kBadFile;
};
// The error is the system's text.
Result<TemporaryFile> create_temporary_sibling(const std::filesystem::path& target);

// Removes the temporary files in `dir` that temporary_sibling() made for a target name that
// `wanted` accepts and that no writer holds any longer, as a writer killed midway leaves them.
// Anything else is left: other names, files still being written, folders and links. Returns how
// many were removed; failures are passed over.
std::size_t remove_abandoned_temporaries(const std::filesystem::path& dir,
                                         const std::function<bool(std::string_view target)>& wanted);

}  // namespace orvane
