#pragma once
// The file-system questions the checks ask: does an entry exist, can its metadata be read, and its
// bytes read one after another.
#include <cstddef>
#include <memory>
#include <string>

#include "util/result.h"

namespace orvane {

// A file opened for sequential reading; closed when destroyed.
class ReadStream {
public:
    virtual ~ReadStream() = default;
    // Up to `capacity` bytes into `buffer`; 0 at the end. The error is the system's text.
    virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

// The error of open_for_reading for an entry that is neither a regular file nor a directory.
inline constexpr const char* kNotRegularFileText = "不是普通文件";

class FileAccess {
public:
    virtual ~FileAccess() = default;

    // Whether an entry (file or directory) exists at `path`, links followed. The entry is opened
    // without access rights, so a file that cannot be read still exists. "Not found" answers
    // (missing entry, missing parent, a file where a directory is expected; on Windows also a
    // missing drive, server or share) mean false; on Windows an entry that refuses even this open
    // (held without sharing, an app execution alias) is true; any other failure (access denied,
    // an invalid name, a link loop) is an error with the system's text.
    virtual Result<bool> exists(const std::string& path) const = 0;

    // True when the metadata of `path` can be read, links followed.
    virtual bool has_metadata(const std::string& path) const = 0;

    // Opens `path` for reading from its start. Only a regular file is opened: a directory gives the
    // system's "is a directory" text, and any other entry (a device, a FIFO, a socket) gives
    // kNotRegularFileText, so that nothing can be read for ever. Otherwise the error is the
    // system's text.
    virtual Result<std::unique_ptr<ReadStream>> open_for_reading(const std::string& path) const = 0;
};

// The real one for this platform.
const FileAccess& system_file_access();

}  // namespace orvane
