/*
 * Checks the access table the shell builds and the route chosen from it for each call. Own
 * commands from a local page reach the bridge without consulting the list, shell commands need an
 * allow grant whose window pattern matches the label and no matching deny grant, and a remote page
 * is refused both. Window label patterns are checked against fnmatch(3), which is included only
 * for that comparison.
 */
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/permissions.h"

namespace orvane {
namespace {

using Route = AccessDecision::Route;

TEST(WindowPermissions, AllowListOfWindowMain) {
    const AccessControl acl = build_access_control();
    // 95 is the sum of the per-module counts checked below: 8+3+4+5+22+8+1+12+4+28.
    EXPECT_EQ(acl.allow.size(), 95u);
    EXPECT_TRUE(acl.deny.empty());
    // False agrees with the cases below, where own and unknown command names reach the bridge from
    // any window label.
    EXPECT_FALSE(acl.own_commands_checked);

    Grant main_grant;
    main_grant.windows = {"main"};
    std::map<std::string, int> per_module;
    for (const auto& [key, grants] : acl.allow) {
        ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
        // "plugin:" is 7 characters, so for "plugin:app|version" the '|' sits at 10 and the module
        // name is substr(7, 3), "app".
        per_module[key.substr(7, key.find('|') - 7)]++;
        // The version query is the only key holding two grants, and both are equal to the plain
        // "main" grant.
        const size_t expected = key == "plugin:app|version" ? 2 : 1;
        ASSERT_EQ(grants.size(), expected) << key;
        for (const auto& g : grants) EXPECT_EQ(g, main_grant) << key;
    }
    const std::map<std::string, int> expected_modules = {{"app", 8},  {"dialog", 3}, {"event", 4},
                                                         {"image", 5}, {"menu", 22}, {"path", 8},
                                                         {"resources", 1}, {"tray", 12}, {"webview", 4},
                                                         {"window", 28}};
    EXPECT_EQ(per_module, expected_modules);
    // Window grants are queries only (and the internal maximise toggle): nothing that changes a window.
    for (const auto& [key, grants] : acl.allow) {
        // rfind with position 0 is a starts-with test, so only keys beginning "plugin:window|" are
        // checked.
        if (key.rfind("plugin:window|", 0) != 0) continue;
        EXPECT_EQ(key.find("set_"), std::string::npos) << key;
        EXPECT_EQ(key.find("close"), std::string::npos) << key;
        EXPECT_EQ(key.find("create"), std::string::npos) << key;
    }
}

TEST(WindowPermissions, Decisions) {
    const AccessControl acl = build_access_control();
    struct Case {
        const char* command;
        const char* window;
        bool local;
        Route route;
    };
    const Case cases[] = {
        // own commands from our page go to the bridge without the list; unknown names too (the
        // bridge answers "Command … not found")
        {"start_scan", "main", true, Route::bridge},
        {"get_last_results", "main", true, Route::bridge},
        {"no_such_command", "main", true, Route::bridge},
        {"start_scan", "other", true, Route::bridge},
        // shell commands granted to "main"
        {"plugin:app|version", "main", true, Route::shell},
        {"plugin:event|listen", "main", true, Route::shell},
        {"plugin:event|unlisten", "main", true, Route::shell},
        {"plugin:dialog|message", "main", true, Route::shell},
        {"plugin:window|title", "main", true, Route::shell},
        // not granted: changing or closing the window, creating one
        {"plugin:window|set_title", "main", true, Route::refused},
        {"plugin:window|close", "main", true, Route::refused},
        {"plugin:webview|create_webview_window", "main", true, Route::refused},
        {"plugin:App|version", "main", true, Route::refused},
        // another window label holds no grant
        {"plugin:app|version", "other", true, Route::refused},
        {"plugin:app|version", "main2", true, Route::refused},
        {"plugin:app|version", "Main", true, Route::refused},
        // a remote page gets neither shell nor own commands
        {"plugin:app|version", "main", false, Route::refused},
        {"start_scan", "main", false, Route::refused},
        {"get_config_version", "main", false, Route::refused},
    };
    // Each call is decided on its own against the same unchanged table.
    for (const auto& c : cases) {
        auto d = decide_access(acl, Call{c.command, c.window, c.window, c.local});
        EXPECT_EQ(d.route, c.route) << c.command << " " << c.window << " " << c.local;
        if (d.route == Route::refused) {
            // A refusal's message must name the refused command.
            EXPECT_NE(d.message.find(c.command), std::string::npos) << d.message;
        }
    }
}

TEST(WindowPermissions, OneGrantOfTheVersionQueryIsEnough) {
    AccessControl acl = build_access_control();
    // Removing one of the two identical grants leaves the other, which still admits "main" and
    // nothing else.
    acl.allow["plugin:app|version"].pop_back();
    EXPECT_EQ(decide_access(acl, Call{"plugin:app|version", "main", "main", true}).route, Route::shell);
    EXPECT_EQ(decide_access(acl, Call{"plugin:app|version", "x", "x", true}).route, Route::refused);
}

TEST(WindowPermissions, DenyListAndWildcards) {
    AccessControl acl = build_access_control();
    Grant wide;
    // "ma*" matches "main" but not "mx", so it widens the allow list for this one command.
    wide.windows = {"ma*"};
    acl.allow["plugin:window|set_title"].push_back(wide);
    EXPECT_EQ(decide_access(acl, Call{"plugin:window|set_title", "main", "main", true}).route, Route::shell);
    EXPECT_EQ(decide_access(acl, Call{"plugin:window|set_title", "mx", "mx", true}).route, Route::refused);
    // The same pattern on the deny list outweighs the allow grant, and "main" is refused again.
    acl.deny["plugin:window|set_title"].push_back(wide);
    EXPECT_EQ(decide_access(acl, Call{"plugin:window|set_title", "main", "main", true}).route, Route::refused);

    EXPECT_TRUE(label_matches("main", "main"));
    EXPECT_FALSE(label_matches("main", "main "));
    EXPECT_TRUE(label_matches("m?in", "main"));
    EXPECT_TRUE(label_matches("*", "anything"));
    // 'm' lies outside the class a-c, so a bracket class is honoured, not read as literal text.
    EXPECT_FALSE(label_matches("[a-c]ain", "main"));
}

// The matcher is our own (Windows has no fnmatch); on Linux it answers as fnmatch(3) without flags.
TEST(WindowPermissions, WildcardsMatchAsFnmatch) {
    // The grid covers empty patterns, doubled stars, negation with both '!' and '^', a ']' first
    // in a class, a trailing '-', unclosed brackets and backslash escapes.
    const char* patterns[] = {"main", "ma*", "*", "", "*in", "m*n", "m**n", "?ain", "m?", "[a-c]ain", "[!a-c]ain",
                              "[^a-c]ain", "[m]ain", "[]]x", "[!]]x", "[a-]x", "[", "[abc", "a[", "\\*", "\\m\\a*",
                              "*[0-9]", "w-[0-9][0-9]", "*a*b*c", "\\[x]"};
    const char* labels[] = {"main", "", "ma", "mxn", "bain", "]x", "ax", "-x", "[", "a[", "*", "m*", "w-12",
                            "w-1", "xaybzc", "abcabc", "[x]", "x", "mainx", "MAIN"};
    for (const char* p : patterns) {
        for (const char* l : labels) {
            // fnmatch returns 0 on a match, so the two sides compare as booleans for every pattern
            // and label pair.
            EXPECT_EQ(label_matches(p, l), fnmatch(p, l, 0) == 0) << "pattern \"" << p << "\" label \"" << l << "\"";
        }
    }
}

}  // namespace
}  // namespace orvane
