#pragma once
// What a window's page may call: the grants of window "main" and the access decision for one call.
//
// Shell commands are named "plugin:<module>|<command>". The program's own eight commands, called
// from the window's own page, go straight to the command bridge; every other call is looked up in
// the allow list by window label and origin, and refused when no grant applies.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct Grant {
    enum class Context { local, remote };
    std::optional<std::uint64_t> scope_id;
    std::vector<std::string> windows;   // label patterns, shell-style wildcards
    std::vector<std::string> webviews;  // label patterns
    Context context = Context::local;
    std::string remote_url_pattern;     // for `remote`
    bool operator==(const Grant&) const = default;
};

struct AccessControl {
    std::map<std::string, std::vector<Grant>> allow;  // ordered by the bytes of the key
    std::map<std::string, std::vector<Grant>> deny;
    bool own_commands_checked = false;  // whether the own commands go through the allow list
};

// The grants of window "main": the shell's core default set, the dialog plugin's default set and
// the application-version query once more.
AccessControl build_access_control();

inline constexpr std::string_view kShellCommandPrefix = "plugin:";

struct Call {
    std::string_view command;
    std::string_view window_label;
    std::string_view webview_label;
    bool local = false;  // from the page served under our own origin
};

struct AccessDecision {
    enum class Route { bridge, shell, refused };
    Route route = Route::refused;
    std::string message;  // for `refused`: names the command
};

AccessDecision decide_access(const AccessControl& acl, const Call& call);

// Shell-style wildcard match: '*' any run, '?' any one character, '[...]' a class.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace orvane
