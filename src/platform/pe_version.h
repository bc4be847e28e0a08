#pragma once
// Reads the file version out of a Portable Executable's version resource, without the system's
// loader: MZ header, PE headers (PE32 and PE32+), the section table, the resource directory tree
// (version type, first name, first language) and the fixed part of the version block. Every offset
// and length taken from the file is checked before use; a malformed file simply has no version.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file_version_reader.h"

namespace orvane {

// Random access to the bytes of a file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies exactly `length` bytes from `offset` into `out`; false when they are not all there or
    // cannot be read.
    virtual bool read(std::uint64_t offset, void* out, std::size_t length) const = 0;
};

class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, void* out, std::size_t length) const override;

private:
    std::string_view bytes_;
};

// The file version words of the fixed version information, or nothing when the bytes are not a PE
// image with a well-formed version resource.
std::optional<FileVersionWords> read_pe_file_version(const ByteSource& source);

}  // namespace orvane
