#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "shell/page_recovery.h"

namespace orvane {
namespace {

using Action = PageRecovery::Action;
using namespace std::chrono_literals;

PageRecovery::Clock::time_point at(std::chrono::milliseconds t) { return PageRecovery::Clock::time_point{} + 1h + t; }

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

// The engine's reports (WebKit's, repeated on the beat while it lasts; WebView2's): a hang counts from
// the first report since the page last answered, and the engine's "answers again" is an answer. The
// limit is 27.5 s, half a beat before half a minute: a report that late reloads, one just before waits.
TEST(PageRecovery, TheEngineCountsFromItsFirstReportSinceAnAnswer) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, double>> events;  // 'r' a report, 'a' an answer, at a second
        std::vector<Action> expected;                 // for each report
    };
    const Case cases[] = {
        {"a few reports", {{'r', 0}, {'r', 5}, {'r', 10}}, {Action::wait, Action::wait, Action::wait}},
        {"a report at the limit", {{'r', 0}, {'r', 27.5}}, {Action::wait, Action::reload}},
        {"a report just before the limit", {{'r', 0}, {'r', 27.499}}, {Action::wait, Action::wait}},
        {"reports for 30 s",
         {{'r', 0}, {'r', 5}, {'r', 10}, {'r', 15}, {'r', 20}, {'r', 25}, {'r', 30}},
         {Action::wait, Action::wait, Action::wait, Action::wait, Action::wait, Action::wait, Action::reload}},
        {"an answer starts over", {{'r', 0}, {'r', 20}, {'a', 22}, {'r', 25}, {'r', 50}},
         {Action::wait, Action::wait, Action::wait, Action::wait}},
        {"a pause in the reports is no answer", {{'r', 0}, {'r', 10}, {'r', 31}}, {Action::wait, Action::wait, Action::reload}},
        {"after a reload it starts over", {{'r', 0}, {'r', 15}, {'r', 30}, {'r', 35}, {'r', 65}},
         {Action::wait, Action::wait, Action::reload, Action::wait, Action::reload}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageRecovery r;
        std::vector<Action> got;
        for (const auto& [kind, s] : c.events) {
            const auto t = at(std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(s)));
            if (kind == 'a') {
                r.answered(t);
            } else {
                got.push_back(r.unresponsive(t));
            }
        }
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

TEST(PageHeartbeat, OneCallIsInFlightAndOnlyItsAnswerCounts) {
    using Tick = PageHeartbeat::Tick;
    PageHeartbeat h;
    ASSERT_EQ(h.tick(at(0s)), Tick::send);
    const auto first = h.probe();
    EXPECT_TRUE(h.answered(first));
    EXPECT_FALSE(h.answered(first));  // answered once
    ASSERT_EQ(h.tick(at(5s)), Tick::send);  // answered in time: a new call
    const auto second = h.probe();
    EXPECT_NE(second, first);
    EXPECT_EQ(h.asked(), at(5s));
    EXPECT_FALSE(h.answered(first));  // a stale answer does not clear the call in flight
    EXPECT_EQ(h.tick(at(10s)), Tick::unanswered);
    EXPECT_EQ(h.tick(at(15s)), Tick::unanswered);  // one call in flight, however long it lasts
    EXPECT_EQ(h.asked(), at(5s));
    EXPECT_TRUE(h.answered(second));  // late, but it came: the page is merely busy
    ASSERT_EQ(h.tick(at(20s)), Tick::send);
    const auto third = h.probe();
    h.reset();  // reloaded: the call in flight is forgotten, and so is its late answer
    ASSERT_EQ(h.tick(at(25s)), Tick::send);
    EXPECT_FALSE(h.answered(third));
    EXPECT_EQ(h.tick(at(30s)), Tick::unanswered);
}

// The window's heartbeat into the rule, as the windows wire them, over a page blocked in spans: its
// call is answered as soon as the page runs again; a reload ends a block (the hung process is ended,
// or navigated away from). The ticks come late or early by up to a second (seeded), as timers do on a
// busy machine: the decisions do not change with it.
TEST(PageHeartbeat, OnlyAQuestionUnansweredForHalfAMinuteReloads) {
    using Tick = PageHeartbeat::Tick;
    struct Span {
        int from, until;  // seconds
    };
    struct Case {
        const char* name;
        std::vector<Span> blocked;
        int reloads;
        int first_reload_from = 0, first_reload_until = 0;  // seconds after the first block began
    };
    std::vector<Span> slow;  // busy 8 s of every 10 s for two minutes
    for (int s = 3; s < 123; s += 10) slow.push_back({s, s + 8});
    const Case cases[] = {
        {"busy 8 s of every 10 s", slow, 0},
        {"busy 20 s, free 5 s, busy 15 s", {{3, 23}, {28, 43}}, 0},
        {"busy 20 s", {{3, 23}}, 0},
        {"busy 28 s", {{1, 29}}, 0},
        {"busy 45 s", {{3, 48}}, 1, 30, 36},
        {"stopped for good", {{3, 100000}}, 1, 30, 36},
        {"stopped just before a tick", {{4, 100000}}, 1, 30, 36},
    };
    for (std::uint32_t seed : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            std::mt19937 random(seed);
            std::uniform_int_distribution<int> late(-1000, 1000);  // milliseconds, none for seed 0
            PageHeartbeat h;
            PageRecovery r;
            int reloads = 0;
            int first_reload_ms = -1;
            int reloaded_at_ms = -1;
            const auto blocked = [&](int ms) {
                if (reloaded_at_ms >= 0) return false;  // the new page runs
                return std::any_of(c.blocked.begin(), c.blocked.end(),
                                   [ms](const Span& b) { return ms >= b.from * 1000 && ms < b.until * 1000; });
            };
            int ticks = 1;
            int next_tick = 5000 + (seed ? late(random) : 0);
            for (int ms = 0; ms <= 180000; ms += 10) {
                const auto now = PageRecovery::Clock::time_point{} + 1h + std::chrono::milliseconds(ms);
                if (!blocked(ms) && h.answered(h.probe())) r.answered(now);
                if (ms < next_tick) continue;
                next_tick = 5000 * ++ticks + (seed ? late(random) : 0);
                if (h.tick(now) == Tick::send) continue;
                if (r.unanswered(h.asked(), now) == Action::reload) {
                    ++reloads;
                    h.reset();
                    if (first_reload_ms < 0) first_reload_ms = ms;
                    reloaded_at_ms = ms;
                }
            }
            EXPECT_EQ(reloads, c.reloads);
            if (c.reloads > 0) {
                const int after = first_reload_ms - c.blocked.front().from * 1000;
                EXPECT_GE(after, c.first_reload_from * 1000);
                EXPECT_LT(after, c.first_reload_until * 1000);
            }
        }
    }
}

}  // namespace
}  // namespace orvane
