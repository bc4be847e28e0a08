/*
 * Tests read_pe_file_version. It walks a PE32 or PE32+ image from the DOS header through the NT
 * headers, the resource data directory, the section table and the resource tree down to the
 * version block. It returns the two 32-bit words of the fixed file version. Each image comes from
 * build_pe, whose PeImage records the offsets of these structures so a test can damage one field
 * with put16 or put32. Every damaged, truncated or foreign input must give std::nullopt, and each
 * case runs for both optional-header formats.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/pe_version.h"
#include "support/pe_fixture.h"

namespace orvane {
namespace {

using test::build_pe;
using test::PeImage;
using test::PeOptions;

// Parses a copy held in a buffer of exactly its size, so that the sanitizer sees any read past it.
std::optional<FileVersionWords> parse(const std::string& bytes) {
    std::vector<char> exact(bytes.begin(), bytes.end());
    return read_pe_file_version(MemoryByteSource(std::string_view(exact.data(), exact.size())));
}

TEST(PeVersion, ReadsTheFixedFileVersionOfPe32AndPe32Plus) {
    for (bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        PeOptions o;
        o.pe32_plus = plus;
        o.version = {{0xFFFF0000u, 0x0001FFFFu}};
        EXPECT_EQ(parse(build_pe(o).bytes), (FileVersionWords{0xFFFF0000u, 0x0001FFFFu}));
        // Zero words are reported as found; deciding that they mean "no version" is the caller's.
        o.version = {{0, 0}};
        EXPECT_EQ(parse(build_pe(o).bytes), (FileVersionWords{0, 0}));
        o.version.reset();
        // With no version resource the result is std::nullopt, which is kept distinct from the
        // zero words found above.
        EXPECT_EQ(parse(build_pe(o).bytes), std::nullopt);
    }
}

TEST(PeVersion, NotAnImageHasNoVersion) {
    for (std::string bytes : {std::string(), std::string("MZ"), std::string("plain text\n"), std::string(4096, 'M')})
        EXPECT_EQ(parse(bytes), std::nullopt);
}

TEST(PeVersion, DamagedHeadersAndResourceTreesHaveNoVersion) {
    struct Case {
        const char* what;
        std::function<void(PeImage&)> damage;
    };
    // In a resource directory entry the high bit of the offset marks a subdirectory, so the cases
    // set or clear it to make an entry the wrong kind or point it back into the tree.
    const std::uint32_t sub = 0x80000000u;
    // The offsets follow the PE layout. NumberOfSections sits at nt_headers + 6 and
    // SizeOfOptionalHeader at nt_headers + 20. Section headers are 40 bytes, with the raw-data
    // pointer 20 bytes in. The id-entry count is 14 bytes into a 16-byte resource directory,
    // followed by 8-byte entries. A data entry's size is 4 bytes after its RVA. Since
    // resource_dir_entry is directory index 2, resource_dir_entry - 20 is the directory count, and
    // setting it to 2 leaves the resource entry outside the array.
    const Case cases[] = {
        {"MZ signature", [](PeImage& p) { p.bytes[1] = 'X'; }},
        {"e_lfanew past the end", [](PeImage& p) { p.put32(0x3C, 0xFFFFFFF0u); }},
        {"e_lfanew into the last bytes", [](PeImage& p) { p.put32(0x3C, static_cast<std::uint32_t>(p.bytes.size() - 2)); }},
        {"PE signature", [](PeImage& p) { p.bytes[p.nt_headers + 1] = 'X'; }},
        {"optional header magic", [](PeImage& p) { p.put16(p.optional_header, 0x107); }},
        {"optional header too small for the resource entry",
         [](PeImage& p) { p.put16(p.nt_headers + 20, static_cast<std::uint16_t>(p.resource_dir_entry - p.optional_header)); }},
        {"only two data directories",
         [](PeImage& p) { p.put32(p.resource_dir_entry - 2 * 8 - 4, 2); }},
        {"no resource directory", [](PeImage& p) { p.put32(p.resource_dir_entry, 0); }},
        {"resource RVA in no section", [](PeImage& p) { p.put32(p.resource_dir_entry, 0x7FFF0000u); }},
        {"section count past the end of the file", [](PeImage& p) { p.put16(p.nt_headers + 6, 0xFFFF); }},
        {"resource section raw data past the end of the file",
         [](PeImage& p) { p.put32(p.section_table + 40 + 20, 0xFFFFFF00u); }},
        {"entry count past the end of the file", [](PeImage& p) { p.put16(p.resource_root + 14, 0xFFFF); }},
        {"version type points past the file",
         [=](PeImage& p) { p.put32(p.version_type_entry + 4, sub | 0x7FFFFFF0u); }},
        {"version type points back at the root",
         [=](PeImage& p) { p.put32(p.version_type_entry + 4, sub | 0); }},
        {"version type is a data entry", [](PeImage& p) { p.put32(p.version_type_entry + 4, 0); }},
        {"name directory points at itself",
         [=](PeImage& p) {
             p.put32(p.version_name_dir + 16 + 4, sub | static_cast<std::uint32_t>(p.version_name_dir - p.resource_root));
         }},
        {"empty name directory", [](PeImage& p) { p.put16(p.version_name_dir + 14, 0); }},
        {"language entry is a directory",
         [=](PeImage& p) {
             p.put32(p.version_lang_dir + 16 + 4, sub | static_cast<std::uint32_t>(p.version_lang_dir - p.resource_root));
         }},
        {"data entry past the file", [](PeImage& p) { p.put32(p.version_lang_dir + 16 + 4, 0x7FFFFFF0u); }},
        {"data RVA in no section", [](PeImage& p) { p.put32(p.version_data_entry, 0x10); }},
        {"resource smaller than a block header", [](PeImage& p) { p.put32(p.version_data_entry + 4, 4); }},
        {"resource too small for the fixed part", [](PeImage& p) { p.put32(p.version_data_entry + 4, 80); }},
        {"resource and block longer than the file",
         [](PeImage& p) {
             p.put32(p.version_data_entry + 4, 0xFFFF);
             p.put16(p.version_block, 0xFFFF);
         }},
        {"block too short for the fixed part", [](PeImage& p) { p.put16(p.version_block, 60); }},
        {"value too short for the fixed part", [](PeImage& p) { p.put16(p.version_block + 2, 51); }},
        {"key without its terminator",
         [](PeImage& p) {
             // Every UTF-16 unit from the key to the end of the file is overwritten, so no zero
             // unit remains and the key's end cannot be found inside the file.
             for (std::size_t i = p.version_block + 6; i < p.bytes.size(); i += 2) p.put16(i, 'A');
         }},
        {"fixed part signature", [](PeImage& p) { p.put32(p.fixed_info, 0xFEEF04BC); }},
    };
    for (bool plus : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (plus ? " (PE32+)" : " (PE32)"));
            PeOptions o;
            o.pe32_plus = plus;
            PeImage img = build_pe(o);
            // The undamaged image must parse first, so a failure after damage can only come from
            // the one change made.
            ASSERT_TRUE(parse(img.bytes).has_value());
            c.damage(img);
            EXPECT_EQ(parse(img.bytes), std::nullopt);
        }
    }
}

TEST(PeVersion, ResourceSizeIsOnlyAnUpperBound) {
    // A resource claiming more bytes than the block needs still yields the block's version, and the
    // claim allocates nothing.
    PeImage img = build_pe();
    img.put32(img.version_data_entry + 4, 0xFFFFFFFFu);
    EXPECT_EQ(parse(img.bytes), (FileVersionWords{0x00010002, 0x00030004}));
}

TEST(PeVersion, EveryTruncationHasNoVersion) {
    for (bool plus : {false, true}) {
        PeOptions o;
        o.pe32_plus = plus;
        const std::string full = build_pe(o).bytes;
        // Every proper prefix, down to the empty one, must be refused; ASSERT stops at the first
        // length that still parses and reports it.
        for (std::size_t n = 0; n < full.size(); ++n)
            ASSERT_EQ(parse(full.substr(0, n)), std::nullopt) << "length " << n;
        // Bytes after the image do not matter.
        EXPECT_TRUE(parse(full + std::string(100, '\xAB')).has_value());
    }
}

}  // namespace
}  // namespace orvane
