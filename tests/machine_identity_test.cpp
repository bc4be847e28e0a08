/*
 * Checks machine_identity, which turns an environment's COMPUTERNAME and USERNAME values into a
 * digest of 16 lowercase hex digits, both against fixed digests and against machine_identity_of
 * given the two names directly. The tests pin how unset, empty, blank, non-UTF-8 and non-ASCII
 * values are taken. They also pin that the environment's host and login names fill in for unset
 * variables.
 */
#include <gtest/gtest.h>


#include "online/machine_identity.h"
#include "support/online_fixtures.h"

namespace orvane {
namespace {

using testing::FakeEnvironment;

// Only the names that are given get set, so std::nullopt leaves a variable unset, which is not the
// same as setting it to an empty string.
FakeEnvironment env_with(std::optional<std::string> computer, std::optional<std::string> user) {
    FakeEnvironment env;
    if (computer) env.vars["COMPUTERNAME"] = *computer;
    if (user) env.vars["USERNAME"] = *user;
    return env;
}

TEST(MachineIdentity, KnownDigests) {
    struct Case {
        std::optional<std::string> computer, user;
        const char* id;
    };
    // "PC-01" and "pc-01" give different digests, so the names are not case-folded before hashing.
    const Case cases[] = {
        {"PC-01", "student", "797efc9006631639"},
        {std::nullopt, std::nullopt, "e91827e2a58c4105"},
        {"PC-01", std::nullopt, "aa3e6469647953ac"},
        {"pc-01", "student", "641780ac46173f1c"},
        {"PC-17", "student", "005538fbf2d888cd"},  // leading zeros kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(machine_identity(env_with(c.computer, c.user)), c.id);
    }
}

TEST(MachineIdentity, ValuesAreTakenAsTheyAre) {
    // Empty is not unset; blanks count; Chinese names hash as their UTF-8 bytes.
    EXPECT_EQ(machine_identity(env_with("", "student")), machine_identity_of("", "student"));
    EXPECT_NE(machine_identity(env_with("", "student")), machine_identity(env_with("unknown", "student")));
    EXPECT_NE(machine_identity(env_with(" PC-01", "student")), "797efc9006631639");
    EXPECT_EQ(machine_identity(env_with("PC-01", "学生")), machine_identity_of("PC-01", "学生"));
}

TEST(MachineIdentity, ValueThatIsNotUtf8CountsAsUnknown) {
    for (const char* bad : {"\xFF", "PC\xC0\xAF", "\xED\xA0\x80", "ab\xE4\xB8"}) {
        EXPECT_EQ(machine_identity(env_with(bad, "student")), machine_identity_of("unknown", "student"));
        // A user name that is not UTF-8 gives the same digest as PC-01 with the user unset, while
        // a computer name that is not UTF-8 matches "unknown".
        EXPECT_EQ(machine_identity(env_with("PC-01", bad)), "aa3e6469647953ac");
    }
}

TEST(MachineIdentity, HostAndLoginNamesStandInForUnsetVariables) {
    FakeEnvironment env;
    env.host = "lab-07";
    env.login = "alice";
    EXPECT_EQ(machine_identity(env), machine_identity_of("lab-07", "alice"));
    env.vars["COMPUTERNAME"] = "PC-01";
    env.vars["USERNAME"] = "student";
    EXPECT_EQ(machine_identity(env), "797efc9006631639");
    // A set variable that is not UTF-8 is "unknown", not replaced by the host name.
    env.vars["COMPUTERNAME"] = "\xFF";
    EXPECT_EQ(machine_identity(env), machine_identity_of("unknown", "student"));
}

TEST(MachineIdentity, AlwaysSixteenLowercaseHexDigits) {
    for (int i = 0; i < 200; ++i) {
        auto id = machine_identity_of("PC-" + std::to_string(i), "u");
        ASSERT_EQ(id.size(), 16u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
}

}  // namespace
}  // namespace orvane
