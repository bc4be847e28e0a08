// The build places resources/ beside the program, and keeps it in step with the sources: an edited
// check list reaches the program on the next build even when the program itself does not relink.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ProgramResources, EveryResourceBesideTheProgramMatchesItsSource) {
    const fs::path source = fs::path(ORVANE_TEST_SOURCE_DIR).parent_path() / "resources";
    const fs::path beside = fs::path(ORVANE_PROGRAM).parent_path() / "resources";
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(source)) {
        if (!e.is_regular_file()) continue;
        // The Windows example list goes only beside the Windows build.
        if (*fs::relative(e.path(), source).begin() == "windows") continue;
        const fs::path copy = beside / fs::relative(e.path(), source);
        ASSERT_TRUE(fs::is_regular_file(copy)) << copy;
        EXPECT_EQ(contents(copy), contents(e.path())) << copy << " differs from " << e.path();
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace
