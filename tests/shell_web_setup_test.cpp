#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/web_setup.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(RenderNode, OnlyAnOpenableCharacterDeviceNamedRenderCounts) {
    struct Case {
        const char* what;
        void (*lay_out)(const fs::path& dri);
        bool expected;
    };
    const Case cases[] = {
        {"no folder", [](const fs::path&) {}, false},
        {"empty folder", [](const fs::path& dri) { fs::create_directories(dri); }, false},
        {"a card node only",
         [](const fs::path& dri) {
             fs::create_directories(dri);
             fs::create_symlink("/dev/null", dri / "card0");
         },
         false},
        {"a plain file named like a render node",
         [](const fs::path& dri) {
             fs::create_directories(dri);
             std::ofstream(dri / "renderD128") << "";
         },
         false},
        {"a dangling render node",
         [](const fs::path& dri) {
             fs::create_directories(dri);
             fs::create_symlink(dri / "gone", dri / "renderD128");
         },
         false},
        {"an openable character device named like a render node",
         [](const fs::path& dri) {
             fs::create_directories(dri);
             fs::create_symlink("/dev/null", dri / "renderD128");
         },
         true},
    };
    for (const auto& c : cases) {
        test::ScratchDir dir;
        const fs::path dri = dir / "dri";
        c.lay_out(dri);
        EXPECT_EQ(has_render_node(dri), c.expected) << c.what;
    }
}

// Run in this order in one process: the variable is process-wide.
TEST(WebProcesses, OnlyAMachineWithoutAGpuTurnsTheDmabufRendererOffAndAUserChoiceStays) {
    constexpr const char* kVar = "WEBKIT_DISABLE_DMABUF_RENDERER";
    unsetenv(kVar);
    prepare_web_processes(true);
    EXPECT_EQ(std::getenv(kVar), nullptr);
    prepare_web_processes(false);
    ASSERT_NE(std::getenv(kVar), nullptr);
    EXPECT_STREQ(std::getenv(kVar), "1");
    setenv(kVar, "0", 1);
    prepare_web_processes(false);
    EXPECT_STREQ(std::getenv(kVar), "0");
    unsetenv(kVar);
}

}  // namespace
}  // namespace orvane
