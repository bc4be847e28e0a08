#pragma once
// Small Portable Executable images built in memory, with the file offsets of their parts so that
// tests can damage exactly one of them.
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::test {

struct PeOptions {
    bool pe32_plus = false;
    // The fixed file version words; nothing builds an image without a version resource (it still
    // has a resource directory, with an icon).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> version = std::pair<std::uint32_t, std::uint32_t>{0x00010002, 0x00030004};
};

struct PeImage {
    std::string bytes;
    // File offsets.
    std::size_t nt_headers = 0;        // "PE\0\0"
    std::size_t optional_header = 0;
    std::size_t resource_dir_entry = 0;  // data directory #2: RVA, size
    std::size_t section_table = 0;
    std::size_t resource_root = 0;
    std::size_t version_type_entry = 0;  // the root entry for the version type (0 when none)
    std::size_t version_name_dir = 0;    // the name directory under it
    std::size_t version_lang_dir = 0;    // the language directory under that
    std::size_t version_data_entry = 0;  // the data entry: RVA, size, code page, reserved
    std::size_t version_block = 0;       // VS_VERSIONINFO; the last thing in the file
    std::size_t fixed_info = 0;          // VS_FIXEDFILEINFO inside it
    std::uint32_t resource_rva = 0;      // RVA of the resource root

    void put16(std::size_t offset, std::uint16_t v);
    void put32(std::size_t offset, std::uint32_t v);
};

PeImage build_pe(const PeOptions& options = {});

}  // namespace orvane::test
