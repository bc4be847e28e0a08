#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane {

// The whole file as bytes; the error is the system's text.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Writes the bytes to a new temporary file in the target's directory and renames it over the
// target once complete: readers see the old or the new contents, never a mix, and a failure leaves
// the old file as it was. The error is the system's text of the step that failed.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// A fresh, unused name for a temporary file beside `target` (same directory, hidden, unique).
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

}  // namespace orvane
