// The smaller Win32 forms: files (replacing, appending, error texts), the executable's path, the
// process list, the environment and the machine identity drawn from it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "online/machine_identity.h"
#include "platform/environment.h"
#include "platform/exe_path.h"
#include "platform/file_access.h"
#include "platform/file_io.h"
#include "platform/os_file.h"
#include "platform/process_list.h"
#include "platform/win32/wide.h"
#include "support/scratch_dir.h"
#include "util/os_error.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Win32Files, WritingReplacesAnOlderFileOfTheSameName) {
    test::ScratchDir dir;
    fs::path target = dir.path() / u8"检查清单.yaml";
    // Three times within the same second: each write replaces the one before.
    ASSERT_TRUE(write_file_atomically(target, "first").ok());
    ASSERT_TRUE(write_file_atomically(target, "second\r\n").ok());
    EXPECT_EQ(slurp(target), "second\r\n");
    ASSERT_TRUE(write_file_atomically(target, "third").ok());
    EXPECT_EQ(slurp(target), "third");
    auto back = read_file_bytes(target);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, "third");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A folder in the target's place cannot be replaced; the error is the system's text.
    fs::create_directory(dir.path() / "taken");
    auto r = write_file_atomically(dir.path() / "taken", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(to_utf8(e.path().filename().wstring()));
    std::sort(names.begin(), names.end());
    return names;
}

// A downloaded program that is running, or that a scanner holds open, is still replaced.
TEST(Win32Files, ReplacingAFileInUse) {
    test::ScratchDir dir;
    const fs::path target = dir.path() / u8"程序_v1.0.2.exe";
    fs::copy_file(ORVANE_TEST_BIN_DIR "/helper_emit.exe", target);
    std::wstring line = L"\"" + target.wstring() + L"\" forever";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi));
    CloseHandle(pi.hThread);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto replaced = write_file_atomically(target, "new program");
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_EQ(slurp(target), "new program");
    // The old image is gone, or waits beside it under a dotted name for the next start of the system.
    for (const auto& name : names_in(dir.path()))
        EXPECT_TRUE(name == "程序_v1.0.2.exe" || name.starts_with(".程序_v1.0.2.exe.old-")) << name;

    // Held by another reader that does not share deletion, for a moment.
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        CloseHandle(held);
    });
    auto waited = write_file_atomically(target, "newer");
    release.join();
    ASSERT_TRUE(waited.ok()) << waited.error();
    EXPECT_EQ(slurp(target), "newer");
}

TEST(Win32Files, AReplacementThatCannotFinishPutsTheOldFileBack) {
    test::ScratchDir dir;
    const fs::path target = dir.write("orvane_v2.exe", "old");
    const fs::path source = dir.write(".orvane_v2.exe.tmp-1-2-3", "new");
    // The new file is held without leave to rename it, the whole time.
    HANDLE held = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const bool replaced = os::replace_file(source, target);
    const int error = os::last_os_error();
    CloseHandle(held);
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) << error;
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".orvane_v2.exe.tmp-1-2-3", "orvane_v2.exe"}));

    // A failure of another kind is reported at once, with nothing moved.
    EXPECT_FALSE(os::replace_file(dir.path() / "missing", target));
    EXPECT_EQ(os::last_os_error(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(slurp(target), "old");
}

TEST(Win32Files, AppendingCreatingAndErrorTexts) {
    test::ScratchDir dir;
    fs::path log = dir.path() / "upload.log";
    for (const char* line : {"one\n", "two\n"}) {
        os::FileHandle f = os::open_file(log, os::OpenMode::append_or_create);
        ASSERT_NE(f, os::kBadFile);
        ASSERT_TRUE(os::write_all(f, line, std::strlen(line)));
        os::close_file(f);
    }
    EXPECT_EQ(slurp(log), "one\ntwo\n");

    EXPECT_EQ(os::open_file(log, os::OpenMode::create_new), os::kBadFile);
    EXPECT_TRUE(os::is_already_exists(os::last_os_error()));

    EXPECT_EQ(os::open_file(dir.path() / "missing", os::OpenMode::read), os::kBadFile);
    int code = os::last_os_error();
    EXPECT_EQ(code, ERROR_FILE_NOT_FOUND);
    // "<system text> (os error N)": the text is the system's, so only its form is compared.
    std::string text = os_error_text(code);
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 2)").size());
    EXPECT_TRUE(os_error_text(std::error_code(5, std::system_category())).ends_with(" (os error 5)"));

    auto missing = read_file_bytes(dir.path() / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), text);
}

TEST(Win32Files, FileAccessWithWidePaths) {
    test::ScratchDir dir;
    fs::path file = dir.write("plain.txt", "内容");
    fs::create_directory(dir.path() / u8"目录");
    const FileAccess& files = system_file_access();
    auto exists = [&](const fs::path& p) { return files.exists(to_utf8(p.wstring())); };
    EXPECT_TRUE(*exists(file));
    EXPECT_TRUE(*exists(dir.path() / u8"目录"));
    EXPECT_FALSE(*exists(dir.path() / "missing"));
    EXPECT_FALSE(*exists(dir.path() / "missing" / "below"));
    EXPECT_TRUE(files.has_metadata(to_utf8((dir.path() / u8"目录").wstring())));
    EXPECT_FALSE(files.exists(std::string("a\0b", 3)).ok());

    auto stream = files.open_for_reading(to_utf8(file.wstring()));
    ASSERT_TRUE(stream.ok()) << stream.error();
    char buf[64];
    auto n = (*stream)->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(buf, *n), "内容");
    auto failed = files.open_for_reading(to_utf8((dir.path() / "missing").wstring()));
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().ends_with(" (os error 2)")) << failed.error();

    // A device is not read: it could give bytes for ever.
    for (const char* device : {"NUL", "\\\\.\\NUL", "CONIN$"}) {
        auto opened = files.open_for_reading(device);
        if (opened.ok()) ADD_FAILURE() << device << " was opened";
        else if (opened.error() != kNotRegularFileText) EXPECT_TRUE(opened.error().ends_with(")")) << device << ": " << opened.error();
    }
    auto nul = files.open_for_reading("NUL");
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error(), kNotRegularFileText);
}

// Paths of more than MAX_PATH characters are handed to the system in their long form.
TEST(Win32Files, PathsLongerThanMaxPath) {
    test::ScratchDir dir;
    std::wstring deep = L"\\\\?\\" + dir.path().wstring();
    std::vector<std::wstring> made;
    while (deep.size() < 400) {
        deep += L"\\" + std::wstring(60, L'd') + std::to_wstring(made.size());
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
        made.push_back(deep);
    }
    const std::string plain = to_utf8(deep.substr(4));  // as a user would write it
    ASSERT_GT(plain.size(), 300u);
    const FileAccess& files = system_file_access();
    auto exists = files.exists(plain);
    ASSERT_TRUE(exists.ok()) << exists.error();
    EXPECT_TRUE(*exists);
    auto missing = files.exists(plain + "\\missing\\below");
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(*missing);
    EXPECT_TRUE(files.has_metadata(plain));
    // Forward slashes and "." and ".." as the system resolves them.
    std::string slashed = plain;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    EXPECT_TRUE(*files.exists(slashed + "/./x/.."));

    const fs::path file = fs::path(deep.substr(4)) / u8"检查清单.yaml";
    ASSERT_TRUE(write_file_atomically(file, "version: 1").ok());
    ASSERT_TRUE(write_file_atomically(file, "version: 2").ok());
    auto read = read_file_bytes(file);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, "version: 2");
    {
        auto stream = files.open_for_reading(to_utf8(file.wstring()));
        EXPECT_TRUE(stream.ok()) << stream.error();
    }
    EXPECT_TRUE(os::remove_file(file));

    for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(it->c_str());
}

TEST(Win32Process, ExePathAndProcessList) {
    auto exe = system_exe_path().executable();
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(exe->filename(), "win32_platform_test.exe");
    EXPECT_TRUE(fs::exists(*exe));

    auto names = system_process_list().process_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "win32_platform_test.exe"), names.end());
}

TEST(Win32Process, EnvironmentAndMachineIdentity) {
    const Environment& env = system_environment();
    SetEnvironmentVariableW(L"ORVANE_TEST_VALUE", L"值 ü");
    EXPECT_EQ(env.get("ORVANE_TEST_VALUE"), std::optional<std::string>("值 ü"));
    SetEnvironmentVariableW(L"ORVANE_TEST_VALUE", L"");
    EXPECT_EQ(env.get("ORVANE_TEST_VALUE"), std::optional<std::string>(""));
    SetEnvironmentVariableW(L"ORVANE_TEST_VALUE", nullptr);
    EXPECT_EQ(env.get("ORVANE_TEST_VALUE"), std::nullopt);
    EXPECT_EQ(env.get("A=B"), std::nullopt);
    EXPECT_EQ(env.host_name(), std::nullopt);

    // COMPUTERNAME and USERNAME are what the identity is made of.
    SetEnvironmentVariableW(L"COMPUTERNAME", L"计算机-1");
    SetEnvironmentVariableW(L"USERNAME", L"用户");
    EXPECT_EQ(machine_identity(env), machine_identity_of("计算机-1", "用户"));
}

}  // namespace
}  // namespace orvane
