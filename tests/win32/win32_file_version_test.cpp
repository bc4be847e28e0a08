// File versions through the system's reader, against a windres-built fixture and Wine's own system
// files, with our PE parser as the second opinion.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "checkers/file_version.h"
#include "platform/file_access.h"
#include "platform/file_version_reader.h"
#include "platform/pe_version.h"
#include "platform/win32/wide.h"
#include "support/print_check_result.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Checks Windows file version reading in three ways. The system reader must give the expected two
// words for a fixture that has a version resource. The checker must report them as four numbers
// for a copy with a Unicode path, while a file without a resource and a missing file give no
// version. The in-memory PE parser must agree with the system reader on each .dll and .exe in the
// system folder. slurp feeds the parser and system_dir feeds that folder scan.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// GetSystemDirectoryW returns the character count without the terminator, so n cuts the buffer
// exactly; if the call fails, n is 0 and the result is empty.
std::string system_dir() {
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    return to_utf8(std::wstring(dir, n));
}

TEST(Win32FileVersion, ReadsTheFixturesVersionResource) {
    auto v = system_file_version_reader().read_version(ORVANE_VERSIONED_FIXTURE);
    ASSERT_TRUE(v.has_value());
    // Each word holds two 16-bit numbers, high half first: 0x00010002 is 1.2 and 0x0003FFFF is
    // 3.65535, which gives the 1.2.3.65535 the checker test looks for.
    EXPECT_EQ(*v, (FileVersionWords{0x00010002u, 0x0003FFFFu}));

    std::string bytes = slurp(ORVANE_VERSIONED_FIXTURE);
    EXPECT_EQ(read_pe_file_version(MemoryByteSource(bytes)), v);
}

TEST(Win32FileVersion, TheCheckerReportsTheFourNumbers) {
    test::ScratchDir dir;
    // A Unicode folder name: the path must reach the system as UTF-16.
    fs::create_directory(dir.path() / u8"版本");
    fs::path copy = dir.path() / u8"版本" / u8"程序.exe";
    fs::copy_file(ORVANE_VERSIONED_FIXTURE, copy);
    FileVersionChecker checker(system_file_access(), system_file_version_reader());
    CheckItemConfig i;
    i.id = "fv";
    i.category = "文件";
    i.name = "版本";
    i.type = "file_version";
    i.severity = "info";
    i.file_path = to_utf8(copy.wstring());
    auto r = checker.check(i);
    EXPECT_NE(r.message.find("1.2.3.65535"), std::string::npos) << r.message;

    // No version: a file without one, a missing file.
    fs::path text = dir.write("plain.txt", "no resource here");
    EXPECT_FALSE(system_file_version_reader().read_version(to_utf8(text.wstring())).has_value());
    EXPECT_FALSE(system_file_version_reader().read_version(to_utf8((dir.path() / "missing.dll").wstring())).has_value());
}

TEST(Win32FileVersion, OurParserAgreesWithTheSystemOnItsOwnFiles) {
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(to_wide(system_dir()))) {
        auto ext = entry.path().extension().wstring();
        if (ext != L".dll" && ext != L".exe") continue;
        std::string path = to_utf8(entry.path().wstring());
        auto system = system_file_version_reader().read_version(path);
        std::string bytes = slurp(entry.path());
        auto ours = read_pe_file_version(MemoryByteSource(bytes));
        // Files without a version resource are compared too, and there both sides must give no
        // value.
        EXPECT_EQ(ours, system) << path;
        ++compared;
    }
    // Keeps the test from passing after comparing almost nothing.
    EXPECT_GT(compared, 50);
}

}  // namespace
}  // namespace orvane
