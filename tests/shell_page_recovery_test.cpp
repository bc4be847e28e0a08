#include <gtest/gtest.h>

#include <vector>

#include "shell/page_recovery.h"

namespace orvane {
namespace {

using Action = PageRecovery::Action;
using namespace std::chrono_literals;

PageRecovery::Clock::time_point at(std::chrono::seconds s) { return PageRecovery::Clock::time_point{} + 1h + s; }

TEST(PageRecovery, AnEndedPageIsLoadedAgainAtMostThreeTimesAMinute) {
    PageRecovery r;
    EXPECT_EQ(r.exited(at(0s)), Action::reload);
    EXPECT_EQ(r.exited(at(10s)), Action::reload);
    EXPECT_EQ(r.exited(at(20s)), Action::reload);
    EXPECT_EQ(r.exited(at(59s)), Action::give_up);
    // Spread out, crashes are survived for ever.
    PageRecovery spread;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(spread.exited(at(i * 25s)), Action::reload) << i;
}

TEST(PageRecovery, AnUnresponsivePageIsLoadedAgainOnlyWhenItStaysSo) {
    struct Case {
        const char* name;
        std::vector<int> reports;  // seconds
        std::vector<Action> expected;
    };
    const Case cases[] = {
        {"a few reports", {0, 5, 10}, {Action::wait, Action::wait, Action::wait}},
        {"reports for 30 s", {0, 5, 10, 15, 20, 25, 30},
         {Action::wait, Action::wait, Action::wait, Action::wait, Action::wait, Action::wait, Action::reload}},
        {"a pause starts over", {0, 10, 26, 40, 55},
         {Action::wait, Action::wait, Action::wait, Action::wait, Action::wait}},
        {"after a reload it starts over", {0, 15, 30, 35}, {Action::wait, Action::wait, Action::reload, Action::wait}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageRecovery r;
        std::vector<Action> got;
        for (int s : c.reports) got.push_back(r.unresponsive(at(std::chrono::seconds(s))));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(PageRecovery, BothKindsShareTheBound) {
    PageRecovery r;
    EXPECT_EQ(r.exited(at(0s)), Action::reload);
    EXPECT_EQ(r.exited(at(1s)), Action::reload);
    for (int s = 2; s < 32; s += 5) r.unresponsive(at(std::chrono::seconds(s)));
    EXPECT_EQ(r.unresponsive(at(32s)), Action::reload);
    EXPECT_EQ(r.exited(at(40s)), Action::give_up);
}

}  // namespace
}  // namespace orvane
