/*
 * Unit and integration tests for the keyboard stuck-key checker. `keyboard_sample_count` and
 * `keyboard_threshold` are checked against tables of millisecond settings, and
 * `collect_stuck_keys` against hand-set counters. `KeyboardStateChecker` is then driven with a
 * fake sleeper whose sleep count acts as the clock, and a scripted key source that reads that
 * count. On Linux, `X11KeyState` is tested against a private Xvfb server started through
 * fork/exec, with xdotool pressing and releasing keys.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <set>

#include "checkers/keyboard_state.h"
#ifndef _WIN32
#include "platform/linux/x11_key_state.h"
#endif
#include "support/print_check_result.h"

namespace orvane {
namespace {

// Builds a keyboard_state item whose only varying fields are the two optional millisecond
// settings; each test takes the rest as fixed.
CheckItemConfig item(std::optional<std::uint64_t> duration, std::optional<std::uint64_t> threshold) {
    CheckItemConfig i;
    i.id = "kb";
    i.category = "外设";
    i.name = "键盘";
    i.type = "keyboard_state";
    i.severity = "warning";
    i.check_duration_ms = duration;
    i.stuck_threshold_ms = threshold;
    return i;
}

// Counts the sleeps; the number of sleeps so far is the index of the sample being taken.
class CountingSleeper final : public Sleeper {
public:
    // Every sample interval must be exactly 100 ms; any other requested sleep fails the test but
    // is still counted.
    void sleep_for(std::chrono::milliseconds d) const override {
        EXPECT_EQ(d, std::chrono::milliseconds(100));
        ++sleeps;
    }
    mutable std::uint32_t sleeps = 0;
};

// Keys held during a range of samples [from, to).
class ScriptedKeys final : public KeyState {
public:
    explicit ScriptedKeys(const CountingSleeper& clock) : clock_(clock) {}
    void hold(std::uint8_t vk, std::uint32_t from, std::uint32_t to) { held_[vk] = {from, to}; }
    // A key is down when the current sample index, `clock_.sleeps`, lies in [from, to). The query
    // count lets tests check that every sample polls all watched keys.
    bool is_down(std::uint8_t vk) const override {
        ++queries;
        auto it = held_.find(vk);
        return it != held_.end() && clock_.sleeps >= it->second.first && clock_.sleeps < it->second.second;
    }
    mutable std::uint32_t queries = 0;

private:
    const CountingSleeper& clock_;
    // Maps a key code to its half-open sample range. A second `hold` for the same key replaces the
    // first.
    std::map<std::uint8_t, std::pair<std::uint32_t, std::uint32_t>> held_;
};

TEST(KeyboardState, SampleCountAndThreshold) {
    // Sample count is the duration divided by 100 ms, never below 5, and 30 when unset. For
    // example, 599 gives 5 and 2550 gives 25. The largest duration saturates at the 32-bit maximum
    // instead of wrapping.
    const std::pair<std::optional<std::uint64_t>, std::uint32_t> counts[] = {
        {std::nullopt, 30}, {0, 5}, {200, 5}, {599, 5}, {1000, 10}, {1099, 10}, {2550, 25},
        {~std::uint64_t{0}, 4294967295u}};
    for (auto [ms, n] : counts) EXPECT_EQ(keyboard_sample_count(ms), n) << ms.value_or(0);

    // The threshold rounds up to whole 100 ms samples: 101 and 150 give 2, and 100 gives 1. Unset
    // means 20, zero stays 0, and the maximum saturates.
    const std::pair<std::optional<std::uint64_t>, std::uint32_t> thresholds[] = {
        {std::nullopt, 20}, {0, 0}, {1, 1}, {100, 1}, {101, 2}, {150, 2}, {2000, 20}, {~std::uint64_t{0}, 4294967295u}};
    for (auto [ms, t] : thresholds) EXPECT_EQ(keyboard_threshold(ms), t) << ms.value_or(0);
}

TEST(KeyboardState, StuckKeyTexts) {
    auto counters = init_key_counters(watched_keys());
    ASSERT_EQ(counters.size(), 15u);
    // Counter indices follow `watched_keys()` order, and the output keeps that order. Each sample
    // is 0.1 s, so 25 samples print as 2.5s.
    counters[0].down_samples = 25;
    counters[9].down_samples = 100;
    counters[14].down_samples = 7;
    EXPECT_EQ(collect_stuck_keys(counters, 7),
              (std::vector<std::string>{"Shift (持续 2.5s)", "CapsLock (持续 10.0s)", "Backspace (持续 0.7s)"}));
    // A key is reported when its count reaches the threshold, with 7 of 7 included; at 26 only the
    // 100-sample key remains.
    EXPECT_EQ(collect_stuck_keys(counters, 26), (std::vector<std::string>{"CapsLock (持续 10.0s)"}));
}

TEST(KeyboardState, Verdicts) {
    struct Held {
        std::uint8_t vk;
        std::uint32_t from, to;
    };
    struct Case {
        const char* what;
        std::optional<std::uint64_t> duration, threshold;
        std::vector<Held> held;
        std::uint32_t samples;
        CheckStatus status;
        std::string message;
    };
    // With the default threshold of 20, 19 held samples pass and 25 fail. With 150 ms (2 samples),
    // a hold over samples 3 and 4 fails but one sample passes. A 5000 ms threshold (50) cannot be
    // reached in 5 samples. Threshold 0 lists every key, held ones with their real time. Listing
    // order follows the watched keys, not the `held` order.
    const Case cases[] = {
        {"defaults, nothing held", std::nullopt, std::nullopt, {}, 30, CheckStatus::pass, "未检测到按键粘连 (采样30次)"},
        {"left Ctrl held throughout", std::nullopt, std::nullopt, {{0x11, 0, 30}, {0xA2, 0, 30}}, 30,
         CheckStatus::fail, "检测到按键粘连: Ctrl (持续 3.0s), 左Ctrl (持续 3.0s)"},
        {"held in 19 of 30 samples", std::nullopt, std::nullopt, {{0x20, 0, 19}}, 30, CheckStatus::pass,
         "未检测到按键粘连 (采样30次)"},
        {"held in 25 of 30 samples", std::nullopt, std::nullopt, {{0x0D, 5, 30}}, 30, CheckStatus::fail,
         "检测到按键粘连: Enter (持续 2.5s)"},
        {"threshold 150 ms, two samples", 1000, 150, {{0x09, 3, 5}}, 10, CheckStatus::fail,
         "检测到按键粘连: Tab (持续 0.2s)"},
        {"threshold 150 ms, one sample", 1000, 150, {{0x09, 3, 4}}, 10, CheckStatus::pass,
         "未检测到按键粘连 (采样10次)"},
        {"threshold above the sampling time", 200, 5000, {{0x14, 0, 5}}, 5, CheckStatus::pass,
         "未检测到按键粘连 (采样5次)"},
        {"threshold 0 reports every key", 200, 0, {{0x2E, 0, 5}}, 5, CheckStatus::fail,
         "检测到按键粘连: Shift (持续 0.0s), 左Shift (持续 0.0s), 右Shift (持续 0.0s), Ctrl (持续 0.0s), "
         "左Ctrl (持续 0.0s), 右Ctrl (持续 0.0s), Alt (持续 0.0s), 左Alt (持续 0.0s), 右Alt (持续 0.0s), "
         "CapsLock (持续 0.0s), 空格 (持续 0.0s), Enter (持续 0.0s), Tab (持续 0.0s), Delete (持续 0.5s), "
         "Backspace (持续 0.0s)"},
        {"2550 ms gives 25 samples", 2550, std::nullopt, {{0x08, 0, 25}, {0xA5, 0, 20}, {0x12, 0, 19}}, 25,
         CheckStatus::fail, "检测到按键粘连: 右Alt (持续 2.0s), Backspace (持续 2.5s)"},
    };
    for (const auto& c : cases) {
        // Fresh objects for each case, since the sleep count is both the clock and a checked
        // total.
        CountingSleeper sleeper;
        ScriptedKeys keys(sleeper);
        for (const auto& h : c.held) keys.hold(h.vk, h.from, h.to);
        KeyboardStateChecker checker(keys, sleeper);
        auto i = item(c.duration, c.threshold);
        EXPECT_EQ(checker.check(i), CheckResult::make(i, c.status, c.message, std::nullopt)) << c.what;
        // A sleep after every sample, the last included; each sample asks about all 15 keys.
        EXPECT_EQ(sleeper.sleeps, c.samples) << c.what;
        EXPECT_EQ(keys.queries, 15 * c.samples) << c.what;
    }
}

#ifndef _WIN32
// The X11 form: Linux only (Windows: the Win32 key state tests).
TEST(X11KeyState, WithoutADisplayEveryKeyIsUp) {
    X11KeyState keys(":9973");
    // With no server reachable on that display, every query reports the key as up rather than
    // failing.
    for (const auto& k : watched_keys()) EXPECT_FALSE(keys.is_down(k.virtual_key));
}

// A child started with the given environment, ended with SIGTERM when the object goes.
class Background {
public:
    // In the child, the write end of the result pipe becomes fd 3, where Xvfb's `-displayfd 3`
    // writes the display number. Standard streams go to /dev/null, and a failed exec exits with
    // 127. If fork fails, `pid_` is negative and `started()` is false.
    Background(std::vector<std::string> argv, int result_fd = -1, int result_pipe_read = -1) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (result_fd >= 0) {
                ::close(result_pipe_read);
                ::dup2(result_fd, 3);
            }
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Background() { stop(); }
    // Reaps the child without signalling it, for commands expected to finish on their own.
    void wait() {
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Sends SIGTERM and reaps, then forgets the pid, so later calls and the destructor do nothing.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A private X server on a display number it picks itself; empty display when it cannot start.
std::unique_ptr<Background> start_xvfb(std::string& display) {
    // A failed pipe yields nullptr with `display` untouched, which callers treat as no server.
    int fds[2];
    if (::pipe(fds) != 0) return nullptr;
    auto server = std::make_unique<Background>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
        fds[1], fds[0]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    // On an empty number the server is still returned; dropping it terminates the child.
    if (!number.empty()) display = ":" + number;
    return server;
}

// xdotool ending normally releases the keys it pressed, so it stays connected while the key is held.
std::unique_ptr<Background> hold_key(const std::string& display, const char* keysym) {
    // `keydown` is chained with `sleep 600`, so one xdotool process keeps the key held until it is
    // stopped.
    return std::make_unique<Background>(
        std::vector<std::string>{"env", "DISPLAY=" + display, "xdotool", "keydown", keysym, "sleep", "600"});
}

void release_key(const std::string& display, const char* keysym) {
    // A temporary `Background` runs `keyup` to completion before returning.
    Background(std::vector<std::string>{"env", "DISPLAY=" + display, "xdotool", "keyup", keysym}).wait();
}

// Polls up to 200 times, 50 ms apart, giving the condition about ten seconds.
bool wait_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(X11KeyState, AKeyHeldDownOnARealServer) {
    std::string display;
    auto server = start_xvfb(display);
    // Skips rather than fails when Xvfb is unavailable, or when xdotool cannot press a key below.
    if (display.empty()) GTEST_SKIP() << "no X server could be started (Xvfb missing or failing)";
    X11KeyState keys(display);

    auto ctrl = hold_key(display, "Control_L");
    if (!wait_until([&] { return keys.is_down(0xA2); }))
        GTEST_SKIP() << "xdotool could not hold a key down on " << display;

    // The checker polls the real server, but the counting sleeper returns at once, so 30 samples
    // take no real time.
    CountingSleeper sleeper;
    KeyboardStateChecker checker(keys, sleeper);
    auto i = item(std::nullopt, std::nullopt);
    EXPECT_EQ(checker.check(i), CheckResult::fail(i, "检测到按键粘连: Ctrl (持续 3.0s), 左Ctrl (持续 3.0s)"));
    EXPECT_FALSE(keys.is_down(0xA3));
    EXPECT_FALSE(keys.is_down(0x10));

    // Stopping xdotool by signal may leave the key down, so an explicit keyup follows, and the
    // wait confirms the release before re-checking.
    ctrl->stop();
    release_key(display, "Control_L");
    ASSERT_TRUE(wait_until([&] { return !keys.is_down(0x11); }));
    EXPECT_EQ(checker.check(i), CheckResult::pass(i, "未检测到按键粘连 (采样30次)"));

    // The keypad Enter counts as Enter, as it does on Windows.
    auto enter = hold_key(display, "KP_Enter");
    EXPECT_TRUE(wait_until([&] { return keys.is_down(0x0D); }));
}

#endif

}  // namespace
}  // namespace orvane
