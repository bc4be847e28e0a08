#pragma once
// The fixed version of an executable or library file, from its version resource.
#include <cstdint>
#include <optional>
#include <string>

namespace orvane {

// The file version of a version resource's fixed part: the most and least significant 32-bit
// words, each holding two 16-bit numbers (high half first).
struct FileVersionWords {
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;

    bool operator==(const FileVersionWords&) const = default;
};

class FileVersionReader {
public:
    virtual ~FileVersionReader() = default;
    // The file version words of the file at `path`; nothing when the file has no readable version
    // resource (or cannot be opened). The words are given as found, zeros included.
    virtual std::optional<FileVersionWords> read_version(const std::string& path) const = 0;
};

// The real one for this platform.
const FileVersionReader& system_file_version_reader();

}  // namespace orvane
