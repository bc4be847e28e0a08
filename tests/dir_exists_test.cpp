/*
 * Runs DirExistsChecker against real paths in a scratch directory on non-Windows systems. The
 * setup makes a directory, a file, a link to the directory, a dangling link and two links that
 * point at each other. Each row checks the status, the message and the absence of details, and
 * that the result takes the item's name. Rows cover a missing path parameter, missing and
 * unreachable paths, the item's own failure message, and OS errors reported as errors rather than
 * failures.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "checkers/dir_exists.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Only the path and the failure message vary between rows; omitting the message leaves it null,
// which differs from an empty one.
CheckItemConfig item(std::optional<std::string> path, std::optional<std::string> on_fail = std::nullopt) {
    CheckItemConfig i;
    i.id = "dir";
    i.category = "VOI";
    i.name = "安装目录";
    i.type = "directory_exists";
    i.severity = "error";
    i.path = std::move(path);
    i.on_fail_message = std::move(on_fail);
    return i;
}

#ifndef _WIN32
// Linux paths, links and texts; the Windows file access has its own tests.
TEST(DirExistsCheck, ResultsForRealPaths) {
    test::ScratchDir dir;
    const fs::path d = dir.path();
    fs::create_directory(d / "sub");
    dir.write("file.txt", "x");
    fs::create_symlink(d / "sub", d / "link_to_dir");
    fs::create_symlink(d / "gone", d / "dangling");
    // The two links point at each other, so resolving either fails with an OS error instead of
    // saying the path is missing.
    fs::create_symlink(d / "loop_b", d / "loop_a");
    fs::create_symlink(d / "loop_a", d / "loop_b");

    struct Case {
        const char* what;
        std::optional<std::string> path;
        std::optional<std::string> on_fail;
        CheckStatus status;
        std::string message;
    };
    const std::string s = d.string();
    // A regular file passes too, and an empty own message replaces the default text with an empty
    // one rather than falling back.
    const Case cases[] = {
        {"no path", std::nullopt, std::nullopt, CheckStatus::error, "缺少 path 参数"},
        {"directory", s + "/sub", std::nullopt, CheckStatus::pass, "目录存在: " + s + "/sub"},
        {"regular file", s + "/file.txt", std::nullopt, CheckStatus::pass, "目录存在: " + s + "/file.txt"},
        {"link to a directory", s + "/link_to_dir", std::nullopt, CheckStatus::pass, "目录存在: " + s + "/link_to_dir"},
        {"missing", s + "/nope", std::nullopt, CheckStatus::fail, "目录不存在: " + s + "/nope"},
        {"missing parent", s + "/no/such", std::nullopt, CheckStatus::fail, "目录不存在: " + s + "/no/such"},
        {"below a file", s + "/file.txt/sub", std::nullopt, CheckStatus::fail, "目录不存在: " + s + "/file.txt/sub"},
        {"dangling link", s + "/dangling", std::nullopt, CheckStatus::fail, "目录不存在: " + s + "/dangling"},
        {"empty path", "", std::nullopt, CheckStatus::fail, "目录不存在: "},
        {"own message", s + "/nope", "客户端未安装，请联系管理员", CheckStatus::fail, "客户端未安装，请联系管理员"},
        {"own message, empty", s + "/nope", "", CheckStatus::fail, ""},
        {"own message unused on success", s + "/sub", "unused", CheckStatus::pass, "目录存在: " + s + "/sub"},
        {"link loop", s + "/loop_a", std::nullopt, CheckStatus::error,
         "检查目录失败: Too many levels of symbolic links (os error 40)"},
        {"name with a NUL", s + std::string("/sub\0x", 6), std::nullopt, CheckStatus::error,
         "检查目录失败: Invalid argument (os error 22)"},
    };
    // Uses the real file access, so the messages carry the platform's error texts.
    const DirExistsChecker checker(system_file_access());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CheckResult r = checker.check(item(c.path, c.on_fail));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.details, std::nullopt);
        EXPECT_EQ(r.name, "安装目录");
    }
}
#endif

}  // namespace
}  // namespace orvane
