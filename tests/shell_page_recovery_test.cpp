#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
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
    EXPECT_EQ(r.give_up_span(), 60s);  // what the fatal message says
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

// A page that hangs on every load: reports every 1-14 s (seeded), a reload whenever the rule says.
// It ends within a few minutes, every seed; before it ended it was reloaded at most three times.
TEST(PageRecovery, APageThatHangsOnEveryLoadEnds) {
    for (std::uint32_t seed : {1u, 7u, 42u, 1234u, 99991u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> gap(1, 14);
        PageRecovery r;
        int reloads = 0;
        int ended_at = -1;
        for (int s = 0; s <= 600 && ended_at < 0; s += gap(random)) {
            const Action a = r.unresponsive(at(std::chrono::seconds(s)));
            if (a == Action::reload) ++reloads;
            if (a == Action::give_up) ended_at = s;
        }
        EXPECT_GE(ended_at, 0) << reloads << " reloads in 600 s";
        EXPECT_LE(ended_at, 240);
        EXPECT_EQ(reloads, PageRecovery::kMaxReloads);
        EXPECT_EQ(r.give_up_span(), 240s);  // the fatal message names the hang's span, not the minute of crashes
    }
}

TEST(PageRecovery, HangsAreSurvivedWhenTheyAreRare) {
    struct Case {
        const char* name;
        std::vector<int> hang_reloads;  // seconds at which a 30 s spell of reports ends
        std::vector<int> crashes;       // seconds at which the page's process ends
        Action last;                    // what the last of them (in time) gets
    };
    const Case cases[] = {
        {"three hangs in four minutes, a fourth", {40, 100, 160, 230}, {}, Action::give_up},
        {"hangs four minutes apart", {40, 290, 540, 790}, {}, Action::reload},
        {"two hangs and a crash, then a crash in their window", {40, 100}, {200, 210}, Action::give_up},
        {"two crashes and a hang long after", {200}, {0, 10}, Action::reload},
        {"two hangs long ago, then crashes", {0, 40}, {300, 310}, Action::reload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, bool>> events;  // second, hang
        for (int s : c.hang_reloads) events.emplace_back(s, true);
        for (int s : c.crashes) events.emplace_back(s, false);
        std::sort(events.begin(), events.end());
        PageRecovery r;
        std::vector<Action> got;
        for (const auto& [s, hang] : events) {
            if (hang) {
                // Reports every 10 s for 30 s, ending at `s`.
                for (int t = s - 30; t < s; t += 10) EXPECT_EQ(r.unresponsive(at(std::chrono::seconds(t))), Action::wait);
                got.push_back(r.unresponsive(at(std::chrono::seconds(s))));
            } else {
                got.push_back(r.exited(at(std::chrono::seconds(s))));
            }
        }
        // Every one before the last is a reload.
        std::vector<Action> expected(events.size() - 1, Action::reload);
        expected.push_back(c.last);
        EXPECT_EQ(got, expected);
    }
}

TEST(PageHeartbeat, OnlyACallUnansweredForAWholeTickIsReported) {
    using Tick = PageHeartbeat::Tick;
    PageHeartbeat h;
    ASSERT_EQ(h.tick(), Tick::send);
    const auto first = h.probe();
    h.answered(first);
    ASSERT_EQ(h.tick(), Tick::send);  // answered in time: a new call
    const auto second = h.probe();
    EXPECT_NE(second, first);
    h.answered(first);  // a stale answer does not clear the call in flight
    EXPECT_EQ(h.tick(), Tick::unanswered);
    EXPECT_EQ(h.tick(), Tick::unanswered);  // one call in flight, however long it lasts
    h.answered(second);                     // late, but it came: the page is merely busy
    ASSERT_EQ(h.tick(), Tick::send);
    const auto third = h.probe();
    h.reset();  // reloaded: the call in flight is forgotten, and so is its late answer
    ASSERT_EQ(h.tick(), Tick::send);
    h.answered(third);
    EXPECT_EQ(h.tick(), Tick::unanswered);
}

TEST(PageHeartbeat, AStoppedPageIsReloadedAndABusyOneIsNot) {
    // Ticks every 5 s into the recovery rule, over two minutes; a call is answered as soon as the page
    // is not blocked. Blocked for good, the page is reloaded after 30 s of reports; blocked for 20 s
    // (a long list being drawn on a slow machine), never.
    struct Case {
        const char* name;
        int blocked_from, blocked_until;  // seconds
        int reloads;
    };
    const Case cases[] = {{"stopped", 3, 1000, 1}, {"busy for 20 s", 3, 23, 0}, {"busy for 28 s", 1, 29, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageHeartbeat h;
        PageRecovery r;
        int reloads = 0;
        for (int s = 0; s <= 120; ++s) {
            const bool blocked = s >= c.blocked_from && s < c.blocked_until;
            if (!blocked) h.answered(h.probe());
            if (s % 5 != 0 || h.tick() == PageHeartbeat::Tick::send) continue;
            if (r.unresponsive(at(std::chrono::seconds(s))) == Action::reload) {
                ++reloads;
                h.reset();
                if (c.blocked_until > 120) break;  // the stopped page's process is ended on reload
            }
        }
        EXPECT_EQ(reloads, c.reloads);
    }
}

}  // namespace
}  // namespace orvane
