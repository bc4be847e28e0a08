/*
 * Tests the helpers that locate the running program and hash files. exe_dir and exe_stem take a
 * FakeExePath holding whatever path, or absence of one, a case needs. sha256_file is checked
 * against a one-shot OpenSSL SHA256 digest, and its error texts for missing and unreadable files
 * are checked too.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "online/program_files.h"
#include "support/online_fixtures.h"
#include "support/os_texts.h"
#include "util/path_text.h"

namespace orvane {
namespace {

using testing::FakeExePath;
using testing::TempDir;
using testing::write_file;

// The hex encoding writes each digest byte high nibble first; for example, byte 0xab becomes "ab".
std::string one_shot_sha256(const std::string& bytes) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned char c : md) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

TEST(ExeDir, ParentOfTheExecutable) {
    auto d = exe_dir(FakeExePath(std::filesystem::path("/opt/tool/orvane")));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, std::filesystem::path("/opt/tool"));
    // A program at the file-system root has "/" as its directory.
    EXPECT_EQ(*exe_dir(FakeExePath(std::filesystem::path("/orvane"))), std::filesystem::path("/"));

    // With no executable path, the error carries the prefix and an "(os error " text.
    auto none = exe_dir(FakeExePath(std::nullopt));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().rfind("获取程序路径失败: ", 0), 0u);
    EXPECT_NE(none.error().find("(os error "), std::string::npos);
    // An empty path, "/" and a bare name each give the fixed "无法定位程序目录" error instead.
    for (const char* p : {"", "/", "orvane"}) {
        auto r = exe_dir(FakeExePath(std::filesystem::path(p)));
        ASSERT_FALSE(r.ok()) << p;
        EXPECT_EQ(r.error(), "无法定位程序目录");
    }
}

TEST(ExeStem, NameWithoutLastExtension) {
    struct Case {
        std::optional<std::string> path;
        std::string stem;
    };
    // Only the last extension is removed, and a leading-dot name is kept whole. "..", "/", an
    // empty path and no path all fall back to "orvane".
    const Case cases[] = {
        {"/a/tool.exe", "tool"}, {"/a/tool.new.exe", "tool.new"}, {"/a/tool", "tool"},
        {"/a/.tool", ".tool"},   {"/a/..", "orvane"},              {"/", "orvane"},
        {"", "orvane"},          {std::nullopt, "orvane"},
#ifndef _WIN32
        // A name that is no UTF-8 (Windows names are UTF-16: they cannot hold one).
        {"/a/to\xFFol.exe", "to\uFFFDol"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.value_or("<none>"));
        std::optional<std::filesystem::path> p;
        if (c.path) p = *c.path;
        EXPECT_EQ(exe_stem(FakeExePath(p)), c.stem);
    }
}

TEST(Sha256File, MatchesOneShotDigestAcrossBufferBoundaries) {
    TempDir dir;
    // The sizes sit just below, at and just above 65536 bytes, plus several megabytes with a
    // remainder. This makes the hashed data end at varied offsets within a read.
    for (std::size_t size : {0ul, 1ul, 65535ul, 65536ul, 65537ul, 3ul * 1024 * 1024 + 17}) {
        std::string bytes(size, '\0');
        // Bytes are taken modulo 251 so that the content is not all zeros.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
        write_file(dir / "f", bytes);
        auto d = sha256_file(dir / "f");
        ASSERT_TRUE(d.ok()) << d.error();
        EXPECT_EQ(*d, one_shot_sha256(bytes)) << size;
    }
    EXPECT_EQ(*sha256_file(dir / "f"), one_shot_sha256(testing::read_file(dir / "f")));
    write_file(dir / "e", "");
    EXPECT_EQ(*sha256_file(dir / "e"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256File, Failures) {
    TempDir dir;
    auto missing = sha256_file(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "打开文件失败: " + test::text_not_found());
    auto is_dir = sha256_file(dir.path());
    ASSERT_FALSE(is_dir.ok());
#ifdef _WIN32
    // A directory does not open for reading there.
    EXPECT_EQ(is_dir.error(), "打开文件失败: " + test::text_is_directory());
#else
    // A directory opens but cannot be read.
    EXPECT_EQ(is_dir.error(), "读取文件失败: " + test::text_is_directory());
#endif
}

}  // namespace
}  // namespace orvane
