/*
 * Builds a small two-section Portable Executable in a string and records where each part sits, so
 * tests can damage one field at a time. build_pe lays out the DOS header, NT headers and section
 * table in the first 0x200 bytes and fills .text at 0x200. It then grows the string past 0x400
 * while building the resource tree. The .rsrc sizes and the resource data directory are written
 * only at the end, once the tree's length is known. put16 and put32 write little-endian values
 * into bytes that must already exist.
 */
#include "support/pe_fixture.h"

#include <cstring>

namespace orvane::test {

// Low byte first: put16(2, 0x90) stores 0x90 at offset 2 and 0x00 at offset 3; put32 writes its
// low half first the same way.
void PeImage::put16(std::size_t offset, std::uint16_t v) {
    bytes[offset] = static_cast<char>(v & 0xFF);
    bytes[offset + 1] = static_cast<char>(v >> 8);
}

void PeImage::put32(std::size_t offset, std::uint32_t v) {
    put16(offset, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(offset + 2, static_cast<std::uint16_t>(v >> 16));
}

PeImage build_pe(const PeOptions& o) {
    PeImage img;
    auto& b = img.bytes;
    constexpr std::size_t kText = 0x200, kRsrc = 0x400;
    constexpr std::uint32_t kTextRva = 0x1000, kRsrcRva = 0x2000;
    b.assign(kRsrc, '\0');

    // DOS header and stub.
    b[0] = 'M';
    b[1] = 'Z';
    img.put16(2, 0x90);
    // Offset 0x3C holds 0x80, the place where the "PE\0\0" signature is written below.
    img.put32(0x3C, 0x80);
    const unsigned char stub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
    std::memcpy(&b[0x40], stub, sizeof stub);
    const char text[] = "This program cannot be run in DOS mode.\r\r\n$";
    std::memcpy(&b[0x40 + sizeof stub], text, sizeof text - 1);

    // NT headers.
    img.nt_headers = 0x80;
    std::memcpy(&b[0x80], "PE\0\0", 4);
    const std::uint16_t optional_size = o.pe32_plus ? 240 : 224;
    img.put16(0x84, o.pe32_plus ? 0x8664 : 0x14C);
    img.put16(0x86, 2);
    img.put16(0x94, optional_size);
    img.put16(0x96, 0x0102);
    // With PE32 the optional header is 224 bytes and the section table starts at 0x98 + 224 =
    // 0x178; with PE32+ it is 240 bytes and the table starts at 0x188.
    const std::size_t opt = img.optional_header = 0x98;
    img.put16(opt, o.pe32_plus ? 0x20B : 0x10B);
    img.put32(opt + 16, kTextRva);
    img.put32(opt + 32, 0x1000);
    img.put32(opt + 36, 0x200);
    img.put32(opt + 56, 0x3000);
    img.put32(opt + 60, 0x200);
    img.put16(opt + 68, 2);
    // The data directories begin 96 or 112 bytes into the optional header, with their count of 16
    // in the four bytes just before; entry #2, 8 bytes per entry, lands at 0xF8 + 16 = 0x108 for
    // PE32.
    const std::size_t dirs = opt + (o.pe32_plus ? 112 : 96);
    img.put32(dirs - 4, 16);
    img.resource_dir_entry = dirs + 2 * 8;
    img.resource_rva = kRsrcRva;

    // Section table: .text, then .rsrc.
    const std::size_t table = img.section_table = opt + optional_size;
    std::memcpy(&b[table], ".text", 5);
    img.put32(table + 8, 0x10);
    img.put32(table + 12, kTextRva);
    img.put32(table + 16, 0x200);
    img.put32(table + 20, kText);
    img.put32(table + 36, 0x60000020);
    std::memcpy(&b[table + 40], ".rsrc", 5);
    img.put32(table + 40 + 12, kRsrcRva);
    img.put32(table + 40 + 20, kRsrc);
    img.put32(table + 40 + 36, 0x40000040);
    std::memset(&b[kText], 0xCC, 0x200);

    // Resource tree: icon (type 3) and, when wanted, version (type 16); each with name 1 and
    // language 0x409.
    const bool with_version = o.version.has_value();
    // take hands out consecutive ranges after the root and grows bytes to cover them, so pos ends
    // as the tree's total size.
    std::size_t pos = 0;  // relative to the resource root
    auto take = [&](std::size_t n) {
        std::size_t at = pos;
        pos += n;
        b.resize(kRsrc + pos, '\0');
        return at;
    };
    auto directory = [&](std::uint16_t id_count) {
        std::size_t at = take(16 + 8 * std::size_t{id_count});
        img.put16(kRsrc + at + 14, id_count);
        return at;
    };
    auto entry = [&](std::size_t dir, int index, std::uint32_t name, std::uint32_t target) {
        img.put32(kRsrc + dir + 16 + 8 * index, name);
        img.put32(kRsrc + dir + 16 + 8 * index + 4, target);
    };
    // Without version: root at 0 (24 bytes), icon name and language directories at 24 and 48, icon
    // data entry at 72, icon data at 88, total 96. With version the root takes 32 bytes, the
    // version block lands at 168 and the total is 260.
    const std::size_t root = directory(with_version ? 2 : 1);
    const std::size_t icon_names = directory(1);
    const std::size_t icon_langs = directory(1);
    std::size_t ver_names = 0, ver_langs = 0;
    if (with_version) {
        ver_names = directory(1);
        ver_langs = directory(1);
    }
    const std::size_t icon_data_entry = take(16);
    const std::size_t ver_data_entry = with_version ? take(16) : 0;
    const std::size_t icon_data = take(8);
    std::memset(&b[kRsrc + icon_data], 0xFF, 8);

    // A set high bit marks a target that is a subdirectory; the language entries leave it clear
    // because they point at a data entry.
    entry(root, 0, 3, 0x80000000u | static_cast<std::uint32_t>(icon_names));
    entry(icon_names, 0, 1, 0x80000000u | static_cast<std::uint32_t>(icon_langs));
    entry(icon_langs, 0, 0x409, static_cast<std::uint32_t>(icon_data_entry));
    // A data entry holds an RVA, so the offset within the tree is added to the section's RVA.
    img.put32(kRsrc + icon_data_entry, kRsrcRva + static_cast<std::uint32_t>(icon_data));
    img.put32(kRsrc + icon_data_entry + 4, 8);

    if (with_version) {
        entry(root, 1, 16, 0x80000000u | static_cast<std::uint32_t>(ver_names));
        entry(ver_names, 0, 1, 0x80000000u | static_cast<std::uint32_t>(ver_langs));
        entry(ver_langs, 0, 0x409, static_cast<std::uint32_t>(ver_data_entry));
        const std::size_t block = take(92);
        img.put32(kRsrc + ver_data_entry, kRsrcRva + static_cast<std::uint32_t>(block));
        img.put32(kRsrc + ver_data_entry + 4, 92);
        const std::size_t at = kRsrc + block;
        img.put16(at, 92);
        img.put16(at + 2, 52);
        const char16_t key[] = u"VS_VERSION_INFO";
        for (std::size_t i = 0; i < 15; ++i) img.put16(at + 6 + 2 * i, static_cast<std::uint16_t>(key[i]));
        const std::size_t fixed = at + 40;  // 6 + 32 bytes of key, padded to a double word
        img.put32(fixed, 0xFEEF04BD);
        img.put32(fixed + 4, 0x00010000);
        img.put32(fixed + 8, o.version->first);
        img.put32(fixed + 12, o.version->second);
        img.put32(fixed + 16, o.version->first);
        img.put32(fixed + 20, o.version->second);
        img.put32(fixed + 24, 0x3F);
        img.put32(fixed + 32, 0x40004);
        img.put32(fixed + 36, 1);
        // The root's second entry (index 1), 8 bytes past its first.
        img.version_type_entry = kRsrc + root + 16 + 8;
        img.version_name_dir = kRsrc + ver_names;
        img.version_lang_dir = kRsrc + ver_langs;
        img.version_data_entry = kRsrc + ver_data_entry;
        img.version_block = at;
        img.fixed_info = fixed;
    }
    // Filled only now, when pos is the tree's final length.
    img.put32(table + 40 + 8, static_cast<std::uint32_t>(pos));
    img.put32(table + 40 + 16, static_cast<std::uint32_t>(pos));
    img.put32(img.resource_dir_entry, kRsrcRva);
    img.put32(img.resource_dir_entry + 4, static_cast<std::uint32_t>(pos));
    img.resource_root = kRsrc;
    return img;
}

}  // namespace orvane::test
