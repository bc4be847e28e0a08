// The DLLs that the shipped executables import by name. At load time Windows takes such a DLL from
// the program's own folder first, unless it is one of the system's known DLLs (always taken from
// the system folder): any other import lets a DLL planted beside the program be loaded into it,
// elevated. Such DLLs are loaded at run time from the system folder instead.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dll_search.h"
#include "platform/win32/system_library.h"

namespace orvane {
namespace {

// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10 and 11, with the
// DLLs every process has loaded before its own imports (ntdll, kernelbase).
const std::set<std::string> kKnownDlls = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll",   "difxapi.dll",
    "gdi32.dll",    "gdiplus.dll", "imagehlp.dll", "imm32.dll",   "kernel32.dll", "msctf.dll",
    "msvcrt.dll",   "normaliz.dll", "nsi.dll",     "ole32.dll",   "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll",   "sechost.dll", "setupapi.dll", "shcore.dll",  "shell32.dll",  "shlwapi.dll",
    "user32.dll",   "wldap32.dll", "ws2_32.dll",   "ntdll.dll",   "kernelbase.dll",
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// API sets are names the loader maps itself, never files it searches for.
bool is_api_set(const std::string& name) { return name.starts_with("api-ms-") || name.starts_with("ext-ms-"); }

struct Imports {
    std::vector<std::string> by_name;  // the import directory
    std::vector<std::string> delayed;  // the delay-load directory (loaded through LoadLibrary)
};

// The DLL names of a PE32+ file's import and delay-import directories; the error when it is not one.
std::string read_imports(const std::string& bytes, Imports& out) {
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return at + 2 <= bytes.size() ? static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8
                                      : 0;
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t { return u16(at) | u16(at + 2) << 16; };
    if (u16(0) != 0x5A4D) return "no MZ header";
    const std::size_t pe = u32(0x3C);
    if (u32(pe) != 0x4550) return "no PE header";
    const std::size_t sections = u16(pe + 6);
    const std::size_t optional = pe + 24;
    const std::size_t optional_size = u16(pe + 20);
    if (u16(optional) != 0x20B) return "not PE32+";
    const std::size_t directories = optional + 112;
    const std::size_t section_table = optional + optional_size;
    auto offset_of = [&](std::uint32_t rva) -> std::size_t {
        for (std::size_t i = 0; i < sections; ++i) {
            const std::size_t s = section_table + i * 40;
            const std::uint32_t va = u32(s + 12), size = std::max(u32(s + 8), u32(s + 16)), raw = u32(s + 20);
            if (rva >= va && rva < va + size) return raw + (rva - va);
        }
        return std::string::npos;
    };
    auto name_at = [&](std::uint32_t rva) {
        const std::size_t at = offset_of(rva);
        if (at == std::string::npos || at >= bytes.size()) return std::string("?");
        return lower(std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, bytes.size() - at)));
    };
    // Import directory (1): 20-byte descriptors, the name's address at 12, ended by zeros.
    if (std::size_t at = offset_of(u32(directories + 8)); u32(directories + 8) && at != std::string::npos)
        for (; at + 20 <= bytes.size() && u32(at + 12) != 0; at += 20) out.by_name.push_back(name_at(u32(at + 12)));
    // Delay-import directory (13): 32-byte descriptors, the name's address at 4.
    if (std::size_t at = offset_of(u32(directories + 13 * 8)); u32(directories + 13 * 8) && at != std::string::npos)
        for (; at + 32 <= bytes.size() && u32(at + 4) != 0; at += 32) out.delayed.push_back(name_at(u32(at + 4)));
    return {};
}

std::vector<std::string> checked_executables() {
    std::ifstream in(ORVANE_IMPORT_LIST);
    std::vector<std::string> paths;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) paths.push_back(line);
    return paths;
}

TEST(Win32DllImports, ShippedExecutablesImportOnlyKnownDlls) {
    const auto paths = checked_executables();
    ASSERT_FALSE(paths.empty()) << ORVANE_IMPORT_LIST;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        Imports imports;
        const std::string error = read_imports(s.str(), imports);
        ASSERT_EQ(error, "") << path;
        EXPECT_FALSE(imports.by_name.empty()) << path;
        for (const auto& dll : imports.by_name)
            EXPECT_TRUE(kKnownDlls.count(dll) || is_api_set(dll)) << path << " imports " << dll;
    }
}

// Once the search is restricted, a DLL beside the program is not found by its bare name.
TEST(Win32DllImports, TheRestrictedSearchSkipsTheProgramsFolder) {
    HMODULE before = LoadLibraryW(L"orvane_planted.dll");
    ASSERT_NE(before, nullptr) << "the fixture is not beside the test program";
    FreeLibrary(before);
    restrict_dll_search();
    HMODULE after = LoadLibraryW(L"orvane_planted.dll");
    EXPECT_EQ(after, nullptr);
    if (after) FreeLibrary(after);
    // The system's own DLLs still load.
    EXPECT_NE(system_library(L"version.dll"), nullptr);
    EXPECT_NE(LoadLibraryW(L"winhttp.dll"), nullptr);
}

TEST(Win32DllImports, SystemLibrariesComeFromTheSystemFolder) {
    HMODULE version = system_library(L"version.dll");
    ASSERT_NE(version, nullptr);
    wchar_t loaded[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(version, loaded, MAX_PATH), 0u);
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_EQ(lower(std::string(loaded, loaded + wcslen(loaded))).rfind(lower(std::string(system, system + wcslen(system))), 0), 0u);
    EXPECT_EQ(system_library(L"orvane-no-such-library.dll"), nullptr);
}

}  // namespace
}  // namespace orvane
