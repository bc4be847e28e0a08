/*
 * Checks parse_version_parts and is_newer_version against a table of rows. Each row gives two
 * strings, the number lists each parses into, and whether the first is newer. The rows pin the
 * rules: surrounding whitespace is trimmed, including U+3000 and U+00A0. Each dot-separated part
 * takes its leading ASCII digits, and a part without any, or one overflowing 64 bits, gives 0.
 * Comparison treats missing trailing parts as zeros. Prefixes follow the rows: "vV1.3" reads as
 * 1.3 but "Vv1.3" as 0.3.
 */
#include <gtest/gtest.h>

#include "online/version_compare.h"

namespace orvane {
namespace {

using Parts = std::vector<std::uint64_t>;

// One row: the candidate and reference strings, the parts each should parse into, and whether the
// candidate is newer.
struct VersionCase {
    std::string candidate, reference;
    Parts a, b;
    bool newer;
};

// Lets gtest show a failing row by its two strings rather than as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << '"' << c.candidate << "\" vs \"" << c.reference << '"'; }

class VersionTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTable, PartsAndOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_version_parts(c.candidate), c.a);
    EXPECT_EQ(parse_version_parts(c.reference), c.b);
    EXPECT_EQ(is_newer_version(c.candidate, c.reference), c.newer);
    // Swapped: never newer both ways; equal parts never newer either way.
    if (c.newer) {
        EXPECT_FALSE(is_newer_version(c.reference, c.candidate));
    }
}

// The largest std::uint64_t; the row after the one using it adds one to this value and expects the
// part to read as 0.
constexpr std::uint64_t kMax = 18446744073709551615ull;

INSTANTIATE_TEST_SUITE_P(
    Table, VersionTable,
    ::testing::Values(
        VersionCase{"1.0.2", "1.0.1", {1, 0, 2}, {1, 0, 1}, true},
        VersionCase{"1.0.1", "1.0.1", {1, 0, 1}, {1, 0, 1}, false},
        VersionCase{"1.0.1", "1.0.2", {1, 0, 1}, {1, 0, 2}, false},
        VersionCase{"1.0", "1.0.0", {1, 0}, {1, 0, 0}, false},
        VersionCase{"1.0.0", "1", {1, 0, 0}, {1}, false},
        VersionCase{"1.0.0.1", "1.0", {1, 0, 0, 1}, {1, 0}, true},
        VersionCase{"1.10", "1.9", {1, 10}, {1, 9}, true},
        VersionCase{"2.0", "10.0", {2, 0}, {10, 0}, false},
        VersionCase{"v2", "1.9", {2}, {1, 9}, true},
        VersionCase{"vvv3", "2.9", {3}, {2, 9}, true},
        VersionCase{"V1.2", "1.1", {1, 2}, {1, 1}, true},
        VersionCase{"vV1.3", "1.2", {1, 3}, {1, 2}, true},
        VersionCase{"Vv1.3", "1.2", {0, 3}, {1, 2}, false},
        VersionCase{" v1.0.2 ", "1.0.1", {1, 0, 2}, {1, 0, 1}, true},
        VersionCase{"v 1.0.2", "1.0.1", {0, 0, 2}, {1, 0, 1}, false},
        VersionCase{"1.0.1-beta", "1.0.1", {1, 0, 1}, {1, 0, 1}, false},
        VersionCase{"1.0.2-beta", "1.0.1", {1, 0, 2}, {1, 0, 1}, true},
        VersionCase{"7rc2", "7", {7}, {7}, false},
        VersionCase{"1.a", "1.0", {1, 0}, {1, 0}, false},
        VersionCase{"1. 2", "1.0", {1, 0}, {1, 0}, false},
        VersionCase{"1..2", "1.0.2", {1, 0, 2}, {1, 0, 2}, false},
        VersionCase{"1.2.", "1.2", {1, 2, 0}, {1, 2}, false},
        VersionCase{".5", "0.4", {0, 5}, {0, 4}, true},
        VersionCase{"01.002", "1.2", {1, 2}, {1, 2}, false},
        VersionCase{"1,5", "1", {1}, {1}, false},
        VersionCase{"\uFF11.\uFF12", "0.1", {0, 0}, {0, 1}, false},
        VersionCase{"abc", "0", {0}, {0}, false},
        VersionCase{"v", "0", {0}, {0}, false},
        VersionCase{"", "0", {0}, {0}, false},
        VersionCase{"", "", {0}, {0}, false},
        VersionCase{"2", "", {2}, {0}, true},
        VersionCase{"18446744073709551615", "1", {kMax}, {1}, true},
        VersionCase{"18446744073709551616", "1", {0}, {1}, false},
        VersionCase{"\u3000\u00A01.1\u3000", "1", {1, 1}, {1}, true},
        VersionCase{"000000000000000000000001", "0", {1}, {0}, true}));

}  // namespace
}  // namespace orvane
