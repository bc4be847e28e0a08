// The shipped example list scanned with the real checkers: every item gets a result and nothing hangs.
#include <gtest/gtest.h>

#include <filesystem>

#include "checkers/system_checkers.h"
#include "config/config_file.h"
#include "support/scratch_dir.h"
#include "support/system_scan.h"

namespace orvane {
namespace {

TEST(SystemCheckers, RegistersTheEightKindsInOrder) {
    auto registry = build_checker_registry(system_checker_kinds());
    auto kinds = registry.kinds();
    ASSERT_EQ(kinds.size(), kCheckKinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(kinds[i], kCheckKinds[i]);
}

// The list this platform's build ships.
std::filesystem::path shipped_list() {
    auto resources = std::filesystem::path(ORVANE_TEST_SOURCE_DIR) / ".." / "resources";
#ifdef _WIN32
    return resources / "windows" / "check_config.yaml";
#else
    return resources / "check_config.yaml";
#endif
}

TEST(SystemCheckers, ShippedListScansWithEveryKind) {
    auto config = load_config_file(shipped_list());
    if (!config) GTEST_SKIP() << "check list not readable yet: " << config.error();
    test::ScratchDir dir;
    auto results = test::scan_with_system_checkers(*config, dir.path());
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), config->checks.size());
    for (const auto& r : *results) {
        EXPECT_NE(r.message.rfind("不支持的检测类型", 0), 0u) << r.id;
    }
}

#ifndef _WIN32
// The Linux example holds only what a Linux machine can answer: every item passes or informs here,
// but for the init process, which a container may name otherwise.
TEST(SystemCheckers, TheLinuxListCanPassHere) {
    auto config = load_config_file(shipped_list());
    ASSERT_TRUE(config) << config.error();
    test::ScratchDir dir;
    auto results = test::scan_with_system_checkers(*config, dir.path());
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), config->checks.size());
    for (std::size_t i = 0; i < results->size(); ++i) {
        const auto& item = config->checks[i];
        EXPECT_NE(item.type, "wmi_query");
        EXPECT_NE(item.type, "registry_read");
        EXPECT_NE(item.type, "file_version");
        if (item.type == "process_running") continue;
        const auto& r = (*results)[i];
        EXPECT_TRUE(r.status == CheckStatus::pass || r.status == CheckStatus::info) << r.id << ": " << r.message;
    }
}
#endif

}  // namespace
}  // namespace orvane
