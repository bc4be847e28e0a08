/*
 * Tests the start-up decision about elevation and the relaunch command line. FakeElevation scripts
 * the answers to elevation, prompt availability and whether this process is a relaunch, and
 * records each relaunch request. A table feeds decide_entry those answers with a known or unknown
 * executable path and checks the action, the relaunches and the relaunch-mark query. Other tests
 * check the pkexec argument list and, on Linux, that the system answer matches the effective user
 * id.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/elevation.h"

namespace orvane {
namespace {

// Fields hold the scripted answers; the recording members are mutable because the overridden
// methods are const.
struct FakeElevation : Elevation {
    std::optional<bool> elevated;
    bool available = true;
    mutable std::vector<std::filesystem::path> relaunched;
    std::optional<bool> is_elevated() const override { return elevated; }
    bool can_relaunch() const override { return available; }
    void relaunch(const std::filesystem::path& exe) const override { relaunched.push_back(exe); }
    bool own_relaunch = false;
    // Counts is_own_relaunch calls so the test can require exactly one per decision.
    mutable int relaunch_asked = 0;
    bool is_own_relaunch() const override {
        ++relaunch_asked;
        return own_relaunch;
    }
};

// An empty path stands for an executable whose location could not be found.
struct FakeExePath : ExePath {
    std::optional<std::filesystem::path> path;
    std::optional<std::filesystem::path> executable() const override { return path; }
};

TEST(ElevationStep, Decisions) {
    using Action = EntryDecision::Action;
    struct Case {
        const char* what;
        std::optional<bool> elevated;
        bool available;
        std::optional<std::filesystem::path> exe;
        Action action;
        bool relaunches;
        // Defaults to false so rows about a first start can leave it out.
        bool own_relaunch = false;
    };
    // In these rows a relaunch happens only when not elevated, a prompt exists, the path is known
    // and the process is not itself a relaunch; an unknown path under those conditions is fatal.
    const Case cases[] = {
        {"elevated: start-up in this process", true, true, "/opt/o/orvane", Action::run, false},
        {"not elevated: relaunch, exit 0", false, true, "/opt/o/orvane", Action::exit_relaunched, true},
        {"question failed: no relaunch, so no chain", std::nullopt, true, "/opt/o/orvane", Action::run, false},
        {"no elevation prompt on the system: carry on", false, false, "/opt/o/orvane", Action::run, false},
        {"executable path unknown: fatal, nothing started", false, true, std::nullopt, Action::fatal, false},
        // Started by a relaunch that gave no more rights: one more would never end.
        {"relaunched and still not elevated: carry on", false, true, "/opt/o/orvane", Action::run, false, true},
        {"relaunched and elevated: start-up", true, true, "/opt/o/orvane", Action::run, false, true},
        {"relaunched, question failed: start-up", std::nullopt, true, "/opt/o/orvane", Action::run, false, true},
    };
    for (const auto& c : cases) {
        FakeElevation elevation;
        elevation.elevated = c.elevated;
        elevation.available = c.available;
        elevation.own_relaunch = c.own_relaunch;
        FakeExePath exe;
        exe.path = c.exe;
        auto d = decide_entry(elevation, exe);
        EXPECT_EQ(d.action, c.action) << c.what;
        // A relaunch happens exactly once, with the executable path from ExePath.
        EXPECT_EQ(elevation.relaunched.size(), c.relaunches ? 1u : 0u) << c.what;
        // The mark is always taken away, whatever the decision.
        EXPECT_EQ(elevation.relaunch_asked, 1) << c.what;
        if (c.relaunches) {
            EXPECT_EQ(elevation.relaunched[0], *c.exe);
        }
        // A fatal decision must carry a message for the user.
        if (c.action == Action::fatal) {
            EXPECT_FALSE(d.message.empty());
        }
    }
}

TEST(ElevationStep, PkexecCommandHandsOnTheDisplayOnly) {
    using V = std::vector<std::string>;
    // DISPLAY and XAUTHORITY are passed through env only when given; null values add no
    // assignment.
    EXPECT_EQ(pkexec_relaunch_command("/opt/o/orvane", ":1", "/root/.Xauthority"),
              (V{"/usr/bin/pkexec", "/usr/bin/env", "DISPLAY=:1", "XAUTHORITY=/root/.Xauthority", "/opt/o/orvane"}));
    EXPECT_EQ(pkexec_relaunch_command("/opt/o/orvane", nullptr, nullptr),
              (V{"/usr/bin/pkexec", "/usr/bin/env", "/opt/o/orvane"}));
    // A path that env would read as an assignment goes to a fixed shell command as its argument.
    EXPECT_EQ(pkexec_relaunch_command("/tmp/a b/X=1/o", ":0", nullptr),
              (V{"/usr/bin/pkexec", "/usr/bin/env", "DISPLAY=:0", "/bin/sh", "-c", "exec \"$1\"", "sh",
                 "/tmp/a b/X=1/o"}));
}

#ifndef _WIN32
// The Linux form; the Windows one has its own tests.
TEST(ElevationStep, SystemFormOnLinux) {
    // Root is elevated; anyone else is not. The question never fails here.
    auto e = system_elevation().is_elevated();
    // On Linux the answer is never empty and matches whether the effective user id is 0.
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, geteuid() == 0);
}
#endif

}  // namespace
}  // namespace orvane
