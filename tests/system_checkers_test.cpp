// The shipped example list scanned with the real checkers: every item gets a result and nothing hangs.
#include <gtest/gtest.h>

#include <filesystem>

#include "checkers/system_checkers.h"
#include "config/config_file.h"
#include "engine/scan.h"
#include "platform/clock.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

TEST(SystemCheckers, RegistersTheEightKindsInOrder) {
    auto registry = build_checker_registry(system_checker_kinds());
    auto kinds = registry.kinds();
    ASSERT_EQ(kinds.size(), kCheckKinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(kinds[i], kCheckKinds[i]);
}

TEST(SystemCheckers, ShippedListScansWithEveryKind) {
    auto config = load_config_file(std::filesystem::path(ORVANE_TEST_SOURCE_DIR) / ".." / "resources" /
                                   "check_config.yaml");
    if (!config) GTEST_SKIP() << "check list not readable yet: " << config.error();
    test::ScratchDir dir;
    ResultsStore store;
    auto results = run_scan(*config, build_checker_registry(system_checker_kinds()), store, nullptr,
                            [](ReportUploadConfig, std::string) {}, dir.path(), system_clock());
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), config->checks.size());
    for (const auto& r : *results) {
        EXPECT_NE(r.message.rfind("不支持的检测类型", 0), 0u) << r.id;
    }
}

}  // namespace
}  // namespace orvane
