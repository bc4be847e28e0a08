/*
 * Parses a PE image from any ByteSource to get the file version words out of its version resource.
 * read_pe_file_version builds a one-shot PeReader. Its run first walks the MZ and PE headers and
 * the section table, which fills sections_ and finds the file offset of the resource directory. It
 * then goes down the resource tree and reads the fixed part of the version block. Every RVA
 * afterwards goes through map_rva, so read_headers must succeed before any resource read. A bad
 * offset, length or signature at any step gives false or nullopt, and the caller then gets no
 * version.
 */
#include "platform/pe_version.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace orvane {

bool MemoryByteSource::read(std::uint64_t offset, void* out, std::size_t length) const {
    // Two comparisons instead of offset + length, so the sum cannot overflow: with a 10-byte
    // source, offset 8 and length 3 fail because 3 > 10 - 8.
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    // memcpy is skipped for a zero length, so `out` is never touched when nothing is asked for.
    if (length > 0) std::memcpy(out, bytes_.data() + offset, length);
    return true;
}

namespace {

constexpr std::uint32_t kVersionResourceType = 16;  // RT_VERSION
// The value the first double word of the fixed info must hold; read_version_block checks it.
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedInfoSize = 52;  // VS_FIXEDFILEINFO: 13 double words
// In an entry's name this bit marks a string name rather than an ID. In its target it marks a
// subdirectory rather than a data entry.
constexpr std::uint32_t kHighBit = 0x80000000u;

// Little-endian reads; the caller must have 2 (or 4) readable bytes at p.
std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Only the section-header fields map_rva needs: the section's address in memory, and how many raw
// bytes it has at which file offset.
struct Section {
    std::uint32_t virtual_address;
    std::uint32_t raw_size;
    std::uint32_t raw_offset;
};

class PeReader {
public:
    explicit PeReader(const ByteSource& src) : src_(src) {}

    // The headers give the resource root and the resources give the version; a failure in either
    // gives nullopt.
    std::optional<FileVersionWords> run() {
        std::uint64_t resource_root = 0;
        if (!read_headers(resource_root)) return std::nullopt;
        return read_resources(resource_root);
    }

private:
    // Fixed-size read into a std::array; false when the source has fewer than N bytes at offset.
    template <std::size_t N>
    bool read(std::uint64_t offset, std::array<unsigned char, N>& out) {
        return src_.read(offset, out.data(), N);
    }
    bool read(std::uint64_t offset, std::vector<unsigned char>& out, std::size_t length) {
        // The length is checked against the source before anything is allocated.
        if (offset > src_.size() || length > src_.size() - offset) return false;
        // The resize comes only after the bounds check, so a huge length taken from the file never
        // allocates.
        out.resize(length);
        return src_.read(offset, out.data(), length);
    }

    // Headers and section table; on success `resource_root` is the file offset of the resource
    // directory.
    bool read_headers(std::uint64_t& resource_root) {
        std::array<unsigned char, 64> dos{};
        if (!read(0, dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
        // The 32-bit field at 0x3C is the file offset of the PE signature. It is not bounded here;
        // the next read rejects it when it lies out of range.
        const std::uint64_t pe = u32(&dos[0x3C]);

        std::array<unsigned char, 24> nt{};  // signature + file header
        // The 24 bytes are the 4-byte signature and the 20-byte file header, in which the section
        // count is at 6 and the optional header size at 20.
        if (!read(pe, nt) || std::memcmp(nt.data(), "PE\0\0", 4) != 0) return false;
        const std::uint16_t section_count = u16(&nt[6]);
        const std::uint16_t optional_size = u16(&nt[20]);

        const std::uint64_t opt = pe + 24;
        std::array<unsigned char, 2> magic{};
        if (!read(opt, magic)) return false;
        std::uint64_t count_field = 0;  // NumberOfRvaAndSizes, relative to the optional header
        switch (u16(magic.data())) {
            case 0x10B: count_field = 92; break;   // PE32
            case 0x20B: count_field = 108; break;  // PE32+
            default: return false;
        }
        // The data directory follows the count field in 8-byte entries, and the resource directory
        // is entry 2. It starts at 92 + 4 + 16 = 112 for PE32 and at 128 for PE32+.
        const std::uint64_t resource_entry = count_field + 4 + 2 * 8;  // data directory #2
        // The declared optional header must hold the whole 8-byte entry, for example at least 120
        // bytes for PE32.
        if (optional_size < resource_entry + 8) return false;
        std::array<unsigned char, 4> count{};
        std::array<unsigned char, 8> dir{};
        // With fewer than 3 directories, entry 2 is not there.
        if (!read(opt + count_field, count) || u32(count.data()) < 3) return false;
        if (!read(opt + resource_entry, dir)) return false;
        const std::uint32_t resource_rva = u32(dir.data());
        // An RVA of 0 means the image has no resources.
        if (resource_rva == 0) return false;

        std::vector<unsigned char> table;
        // The section table starts right after the optional header at its declared size, 40 bytes
        // per section. Zero sections give an empty table, and then no RVA maps.
        if (!read(opt + optional_size, table, 40ull * section_count)) return false;
        sections_.reserve(section_count);
        for (std::size_t i = 0; i < section_count; ++i) {
            const unsigned char* s = &table[40 * i];
            // VirtualAddress, SizeOfRawData and PointerToRawData sit at 12, 16 and 20 of each
            // section header.
            sections_.push_back({u32(s + 12), u32(s + 16), u32(s + 20)});
        }
        // The resource root must lie in some section's raw data.
        auto root = map_rva(resource_rva);
        if (!root) return false;
        resource_root = *root;
        return true;
    }

    // File offset of a relative virtual address, through the section that holds it in its raw data.
    std::optional<std::uint64_t> map_rva(std::uint32_t rva) const {
        for (const auto& s : sections_) {
            // The end is computed in 64 bits so that virtual_address + raw_size cannot wrap. The
            // first section that matches wins, and an RVA past the raw size is not mapped.
            if (rva >= s.virtual_address &&
                static_cast<std::uint64_t>(rva) < static_cast<std::uint64_t>(s.virtual_address) + s.raw_size)
                return static_cast<std::uint64_t>(s.raw_offset) + (rva - s.virtual_address);
        }
        return std::nullopt;
    }

    // One 8-byte directory entry: the name or ID, and the offset from the root of a subdirectory
    // or a data entry.
    struct Entry {
        std::uint32_t name;
        std::uint32_t target;
    };

    // The entries of the resource directory at `offset` (relative to the root) are visited in
    // order; `pick` answers true for the one wanted.
    template <class Pick>
    std::optional<Entry> find_entry(std::uint64_t root, std::uint32_t offset, Pick pick) {
        std::array<unsigned char, 16> head{};
        if (!read(root + offset, head)) return std::nullopt;
        // Named and ID entries are counted together from 12 and 14 of the 16-byte header; their
        // array follows the header.
        const std::size_t count = static_cast<std::size_t>(u16(&head[12])) + u16(&head[14]);
        std::vector<unsigned char> entries;
        // At most 131070 entries of 8 bytes; the vector read rejects an array that runs past the
        // end of the source before allocating it.
        if (!read(root + offset + 16, entries, 8 * count)) return std::nullopt;
        for (std::size_t i = 0; i < count; ++i) {
            Entry entry{u32(&entries[8 * i]), u32(&entries[8 * i + 4])};
            if (pick(entry)) return entry;
        }
        return std::nullopt;
    }

    std::optional<FileVersionWords> read_resources(std::uint64_t root) {
        // Three fixed levels: type, name, language. Each step follows one entry, so offsets that
        // point back up the tree cannot make the walk loop.
        auto type = find_entry(root, 0, [](const Entry& e) {
            // Only ID entries (high bit clear) whose low 16 bits equal the version type.
            return (e.name & kHighBit) == 0 && (e.name & 0xFFFF) == kVersionResourceType;
        });
        // The type entry must lead to a subdirectory.
        if (!type || (type->target & kHighBit) == 0) return std::nullopt;
        // The first name is taken, whatever it is, and below it the first language.
        auto name = find_entry(root, type->target & ~kHighBit, [](const Entry&) { return true; });
        if (!name || (name->target & kHighBit) == 0) return std::nullopt;
        auto lang = find_entry(root, name->target & ~kHighBit, [](const Entry&) { return true; });
        // The language level must point at a data entry, not at yet another directory.
        if (!lang || (lang->target & kHighBit) != 0) return std::nullopt;

        std::array<unsigned char, 16> data_entry{};
        if (!read(root + lang->target, data_entry)) return std::nullopt;
        // The data entry holds the RVA of the data at 0 and its size at 4; the RVA is mapped like
        // the root.
        auto data = map_rva(u32(&data_entry[0]));
        if (!data) return std::nullopt;
        return read_version_block(*data, u32(&data_entry[4]));
    }

    // VS_VERSIONINFO: length, value length, type, the key as NUL-terminated UTF-16, padding to a
    // double word, then VS_FIXEDFILEINFO.
    std::optional<FileVersionWords> read_version_block(std::uint64_t offset, std::uint32_t resource_size) {
        std::array<unsigned char, 6> head{};
        if (resource_size < head.size() || !read(offset, head)) return std::nullopt;
        // Clamped to the resource size: a block that claims 0x400 bytes in a resource of 0x300 is
        // read as 0x300 bytes.
        const std::size_t block_length = std::min<std::uint32_t>(u16(&head[0]), resource_size);
        const std::uint16_t value_length = u16(&head[2]);
        // The value must hold at least the 52-byte fixed info.
        if (value_length < kFixedInfoSize) return std::nullopt;
        std::vector<unsigned char> block;  // at most 64 KiB: the length is a 16-bit field
        if (!read(offset, block, block_length)) return std::nullopt;

        // The key starts after the three 16-bit fields and is scanned in 2-byte units up to its
        // NUL. The scan fails if the block ends first.
        std::size_t pos = 6;
        for (;;) {
            if (pos + 2 > block.size()) return std::nullopt;
            const std::uint16_t ch = u16(&block[pos]);
            pos += 2;
            if (ch == 0) break;
        }
        // Rounds up to a multiple of 4. A 3-character key plus its NUL ends at 14, which pads to
        // 16.
        pos = (pos + 3) & ~std::size_t{3};
        if (pos + kFixedInfoSize > block.size()) return std::nullopt;
        const unsigned char* fixed = &block[pos];
        if (u32(fixed) != kFixedInfoSignature) return std::nullopt;
        // The two file version words follow the signature and the structure version, at 8 and 12.
        return FileVersionWords{u32(fixed + 8), u32(fixed + 12)};
    }

    // Borrowed: the source must outlive the reader, which read_pe_file_version's one-shot use
    // ensures.
    const ByteSource& src_;
    std::vector<Section> sections_;
};

}  // namespace

std::optional<FileVersionWords> read_pe_file_version(const ByteSource& source) {
    return PeReader(source).run();
}

}  // namespace orvane
