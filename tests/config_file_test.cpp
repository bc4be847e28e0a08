/*
 * Tests how the check list is found, loaded and saved beside the program, using a scratch tree and
 * a fake executable path. ConfigFileTest builds `<root>/app` and `<root>/src/project` and gives
 * the candidate file paths. Each test writes files there, then calls load_config, load_config_file
 * or save_config and compares the loaded version or the exact error text. The search order is
 * beside the program, then `resources` beside it, then `resources` under the parent of an optional
 * build source directory. Tests that change the working directory go through enter(), and TearDown
 * restores it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "config/check_config_yaml.h"
#include "config/config_file.h"
#include "support/fake_exe_path.h"
#include "support/os_texts.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using test::FakeExePath;

// Smallest list the loader accepts; each place writes its own version string, so the loaded
// version shows which file won.
std::string list_text(const std::string& version) { return "version: " + version + "\nchecks: []\n"; }

// Creates missing parent directories because SetUp makes neither `resources` folder; binary mode
// keeps invalid UTF-8 and line endings byte for byte.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Reads the whole file unchanged so saved bytes can be compared exactly with the serializer's
// output.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary tree:  <root>/app/prog (the executable, never created), <root>/app/check_config.yaml,
// <root>/app/resources/check_config.yaml, and the build source directory <root>/src/project, whose
// parent holds resources/check_config.yaml.
class ConfigFileTest : public ::testing::Test {
public:
    // The executable itself is never created: load_config and save_config only use its path and
    // parent directory.
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchDir>();
        root_ = scratch_->path();
        fs::create_directories(app());
        fs::create_directories(source_dir());
    }
    // Restores the working directory before the tree is removed, since enter() may have moved into
    // it; the error_code overload keeps a failed removal from throwing.
    void TearDown() override {
        if (!old_cwd_.empty()) fs::current_path(old_cwd_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path app() const { return root_ / "app"; }
    fs::path exe() const { return app() / "prog"; }
    fs::path beside() const { return app() / "check_config.yaml"; }
    fs::path in_resources() const { return app() / "resources" / "check_config.yaml"; }
    fs::path source_dir() const { return root_ / "src" / "project"; }
    fs::path in_source_resources() const { return root_ / "src" / "resources" / "check_config.yaml"; }

    // Remembers the working directory only on the first call, so nested calls still restore the
    // one from before the test.
    void enter(const fs::path& dir) {
        if (old_cwd_.empty()) old_cwd_ = fs::current_path();
        fs::current_path(dir);
    }

    std::unique_ptr<test::ScratchDir> scratch_;
    fs::path root_;
    fs::path old_cwd_;
};

TEST_F(ConfigFileTest, LoadsTheFirstPlaceThatExists) {
    struct Case {
        const char* name;
        std::function<void(const ConfigFileTest&)> setup;
        bool with_source_dir;
        std::string version_or_error;
    };
    // Rows go from every place present down to none, so each row removes the file that would have
    // won the row before.
    const Case cases[] = {
        {"all three", [](const ConfigFileTest& t) {
             write(t.beside(), list_text("beside"));
             write(t.in_resources(), list_text("resources"));
             write(t.in_source_resources(), list_text("source"));
         }, true, "beside"},
        {"resources beside the program", [](const ConfigFileTest& t) {
             write(t.in_resources(), list_text("resources"));
             write(t.in_source_resources(), list_text("source"));
         }, true, "resources"},
        {"resources of the source tree", [](const ConfigFileTest& t) { write(t.in_source_resources(), list_text("source")); },
         true, "source"},
        {"no third place in this build", [](const ConfigFileTest& t) { write(t.in_source_resources(), list_text("source")); },
         false, "无法找到 check_config.yaml 配置文件"},
        {"nothing anywhere", [](const ConfigFileTest&) {}, true, "无法找到 check_config.yaml 配置文件"},
#ifndef _WIN32
        {"a dangling link counts as missing", [](const ConfigFileTest& t) {
             // The link exists as a name but its target does not, so the search moves on to
             // `resources`.
             fs::create_symlink(t.app() / "gone.yaml", t.beside());
             write(t.in_resources(), list_text("resources"));
         }, true, "resources"},
#endif
        {"a folder beside the program is found and fails", [](const ConfigFileTest& t) {
             // A directory with the file's name stops the search, and reading it then fails with
             // the OS's own text.
             fs::create_directories(t.beside());
             write(t.in_resources(), list_text("resources"));
         }, true, "读取配置文件失败: " + test::text_is_directory()},
        {"invalid UTF-8 is a reading failure", [](const ConfigFileTest& t) { write(t.beside(), "version: \xff\nchecks: []\n"); },
         true, "读取配置文件失败: stream did not contain valid UTF-8"},
        {"an empty file", [](const ConfigFileTest& t) { write(t.beside(), ""); }, true, "解析配置文件失败: missing field `version`"},
        {"a missing key", [](const ConfigFileTest& t) { write(t.beside(), "version: x\n"); }, true,
         "解析配置文件失败: missing field `checks`"},
        {"a bad value", [](const ConfigFileTest& t) { write(t.beside(), list_text("x") + "update: {url: u, enabled: yes}\n"); },
         true, "解析配置文件失败: update.enabled: invalid type: string \"yes\", expected a boolean at line 3 column 27"},
    };
    // Each row gets a fresh tree from TearDown and SetUp, so files from one row cannot decide the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.setup(*this);
        FakeExePath exe(this->exe());
        // A successful load is compared by version and a failed one by error text, against the
        // same expected string.
        auto r = load_config(exe, c.with_source_dir ? std::optional<fs::path>(source_dir()) : std::nullopt);
        if (r.ok())
            EXPECT_EQ(r->version, c.version_or_error);
        else
            EXPECT_EQ(r.error(), c.version_or_error);
    }
}

// With no executable path, only the working directory is searched; the source tree's list is
// ignored even though it exists.
TEST_F(ConfigFileTest, UnknownExecutableLooksOnlyInTheWorkingDirectory) {
    write(in_source_resources(), list_text("source"));
    enter(app());
    FakeExePath unknown(std::nullopt);
    EXPECT_EQ(load_config(unknown, source_dir()).error(), "无法找到 check_config.yaml 配置文件");

    write(beside(), list_text("cwd"));
    auto r = load_config(unknown, source_dir());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->version, "cwd");

    // An executable path without a parent directory is as good as none.
    fs::remove(beside());
    // A bare file name has an empty parent path, so nothing beside it is searched.
    FakeExePath bare(fs::path("prog"));
    EXPECT_EQ(load_config(bare, source_dir()).error(), "无法找到 check_config.yaml 配置文件");
}

TEST_F(ConfigFileTest, LoadConfigFileReportsTheSystemError) {
    // The OS wording of the not-found error differs by platform, so the support helper supplies
    // it.
    EXPECT_EQ(load_config_file(app() / "missing.yaml").error(),
              "读取配置文件失败: " + test::text_not_found());
}

TEST_F(ConfigFileTest, SaveWritesBesideTheProgramAndWinsTheNextLoad) {
    write(in_resources(), list_text("old"));
    FakeExePath exe(this->exe());
    ASSERT_EQ(load_config(exe, source_dir())->version, "old");

    // Non-ASCII text and a name with a line break check that saving and loading round-trip the
    // whole structure.
    CheckConfig c = fallback_check_config();
    c.version = "新版本";
    c.update = UpdateConfig{"https://example.invalid/c.yaml", true, std::nullopt};
    CheckItemConfig item;
    item.id = "a";
    item.category = "本机网络";
    item.name = "多行\n说明";
    item.type = "ping";
    item.severity = "info";
    c.checks.push_back(item);
    ASSERT_TRUE(save_config(c, exe).ok());

    // The saved bytes are exactly what write_check_config produces, and the lower-priority file is
    // left alone.
    EXPECT_EQ(read(beside()), write_check_config(c).value());
    EXPECT_EQ(read(in_resources()), list_text("old"));
    auto again = load_config(exe, source_dir());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, c);

    // Replacing an existing file leaves no temporary file behind.
    c.version = "third";
    ASSERT_TRUE(save_config(c, exe).ok());
    EXPECT_EQ(load_config(exe, source_dir())->version, "third");
    // After a second save the app directory still holds only the list and `resources`, so no
    // temporary file was left.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(app())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);  // check_config.yaml and resources
}

TEST_F(ConfigFileTest, SaveFailuresLeaveTheOldFile) {
    CheckConfig c = fallback_check_config();

    FakeExePath nowhere(root_ / "missing" / "prog");
    // The executable's directory does not exist, so the write fails with the path-not-found text.
    EXPECT_EQ(save_config(c, nowhere).error(), "写入配置文件失败: " + test::text_path_not_found());

    // A folder in the way: the rename fails and the folder stays.
    fs::create_directories(beside());
    FakeExePath exe(this->exe());
    EXPECT_EQ(save_config(c, exe).error(), "写入配置文件失败: " + test::text_is_directory());
    EXPECT_TRUE(fs::is_directory(beside()));
    fs::remove(beside());

    // A list the writer refuses never reaches the file.
    write(beside(), list_text("kept"));
    // An invalid UTF-8 version makes serialization fail before anything is written, so the old
    // bytes stay.
    c.version = "\xff";
    auto r = save_config(c, exe);
    EXPECT_EQ(r.error(), "序列化配置失败: text is not valid UTF-8");
    EXPECT_EQ(read(beside()), list_text("kept"));
}

TEST_F(ConfigFileTest, SaveWithoutExecutableWritesTheWorkingDirectory) {
    enter(app());
    CheckConfig c = fallback_check_config();
    ASSERT_TRUE(save_config(c, FakeExePath(std::nullopt)).ok());
    // With no executable path the list goes to the working directory, and parsing it back gives
    // the saved structure.
    EXPECT_EQ(parse_check_config(read(beside())).value(), c);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Release builds have no build source directory. Debug builds point at this tree, whose shipped
// list then loads through load_config with no arguments and holds at least one check.
TEST(BuildSourceDir, IsTheThirdPlaceOnlyInDebugBuilds) {
#ifdef NDEBUG
    EXPECT_FALSE(build_source_dir().has_value());
#else
    ASSERT_TRUE(build_source_dir().has_value());
    // This build's own tree: the shipped list under the parent of the source directory is the
    // third place, and nothing lies beside the test program or in "resources" beside it.
    EXPECT_TRUE(std::filesystem::exists(build_source_dir()->parent_path() / "resources" / "check_config.yaml"));
    auto shipped = load_config();
    ASSERT_TRUE(shipped.ok()) << shipped.error();
    EXPECT_FALSE(shipped->checks.empty());
#endif
}

}  // namespace
}  // namespace orvane
