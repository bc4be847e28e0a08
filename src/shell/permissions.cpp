/*
 * Builds the allow list for window "main" and routes each page call to the shell, the command
 * bridge or a refusal. build_access_control expands each module's command list into keys
 * "plugin:<module>|<command>" and gives each one a local grant for "main". decide_access looks up
 * the call's key and refuses the call on a deny entry or when no grant fits. Otherwise the key's
 * prefix picks the route. A grant fits when its origin context matches the call and one of its
 * window or webview label patterns matches through label_matches.
 */
#include "shell/permissions.h"

namespace orvane {
namespace {

// The shell's commands granted to window "main", by module.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kGrantedByModule = {
    {"app",
     {"version", "name", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
      "register_listener", "remove_listener"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
      "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
      "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator",
      "set_icon"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "title",
      "theme", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
      "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
      "activity_name", "scene_identifier", "internal_toggle_maximize"}},
    {"dialog", {"message", "open", "save"}},
};

// Only the window pattern is set. The context stays local and there are no webview patterns, so
// this grant fits only local calls whose window label matches "main".
Grant main_window_grant() {
    Grant g;
    g.windows = {"main"};
    return g;
}

bool grant_applies(const Grant& g, const Call& call) {
    // The origin is checked before any label: a local grant never applies to a remote call, and a
    // remote grant never applies to a local one.
    if ((g.context == Grant::Context::local) != call.local) return false;
    for (const auto& p : g.windows) {
        if (label_matches(p, call.window_label)) return true;
    }
    for (const auto& p : g.webviews) {
        if (label_matches(p, call.webview_label)) return true;
    }
    return false;
}

}  // namespace

AccessControl build_access_control() {
    AccessControl acl;
    for (const auto& [module, commands] : kGrantedByModule) {
        for (auto command : commands) {
            // Example: module "menu" and command "popup" give "plugin:menu|popup", the exact
            // string decide_access looks up.
            std::string key = std::string(kShellCommandPrefix) + std::string(module) + "|" + std::string(command);
            acl.allow[key].push_back(main_window_grant());
        }
    }
    // The version query is granted once more by itself.
    acl.allow["plugin:app|version"].push_back(main_window_grant());
    return acl;
}

namespace {

// A bracket expression at pattern[at] ('['): whether it matches `c`, and where it ends. False when
// the bracket is not closed (it is then an ordinary '[').
bool bracket_matches(std::string_view pattern, std::size_t at, char c, bool& matched, std::size_t& end) {
    // i starts just past the '['. A leading '!' or '^' inverts the class, so "[!a]" matches every
    // character except 'a'.
    std::size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    bool found = false;
    // The first member is taken before any check for ']', so a ']' right after the opening (or
    // after the negation) is a literal member, as in "[]a]".
    bool first = true;
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        char lo = pattern[i];
        if (lo == '\\' && i + 1 < pattern.size()) lo = pattern[++i];
        char hi = lo;
        // A '-' makes a range only when something other than ']' follows it. In "[a-]" it is a
        // plain member. Example: "[a-c]" against 'b' reads lo 'a' and hi 'c', matches, and ends at
        // 5.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            hi = pattern[i + 2];
            if (hi == '\\' && i + 3 < pattern.size()) hi = pattern[++i + 2];
            i += 2;
        }
        const auto u = static_cast<unsigned char>(c);
        if (static_cast<unsigned char>(lo) <= u && u <= static_cast<unsigned char>(hi)) found = true;
        ++i;
    }
    // Running off the pattern means the class was never closed. The caller then compares '[' as an
    // ordinary character.
    if (i >= pattern.size()) return false;
    matched = found != negated;
    end = i + 1;
    return true;
}

}  // namespace

// Shell-style wildcards as fnmatch(3) reads them without flags: '*', '?', '[...]' with ranges and
// '!'/'^' negation, and '\\' making the next character literal.
bool label_matches(std::string_view pattern, std::string_view label) {
    constexpr std::size_t none = std::string_view::npos;
    // star is the pattern position just after the latest '*'. star_s is the label position from
    // which matching after it was last resumed.
    std::size_t p = 0, s = 0, star = none, star_s = 0;
    while (s < label.size()) {
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                star = ++p;
                star_s = s;
                continue;
            }
            if (c == '?') {
                ++p;
                ++s;
                continue;
            }
            bool matched = false;
            std::size_t end = 0;
            if (c == '[' && bracket_matches(pattern, p, label[s], matched, end)) {
                if (matched) {
                    p = end;
                    ++s;
                    continue;
                }
            } else {
                // An unclosed '[' also lands here and is compared as itself. A trailing '\\' with
                // nothing after it is compared literally too.
                std::size_t q = p;
                if (c == '\\' && q + 1 < pattern.size()) ++q;
                if (pattern[q] == label[s]) {
                    p = q + 1;
                    ++s;
                    continue;
                }
            }
        }
        // On a mismatch, the latest '*' absorbs one more label character and matching restarts
        // just after it. Example: "m*n" against "main" fails at 'a' and at 'i', then matches at
        // 'n'.
        if (star == none) return false;
        p = star;
        s = ++star_s;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

AccessDecision decide_access(const AccessControl& acl, const Call& call) {
    using Route = AccessDecision::Route;
    const bool shell_command = call.command.substr(0, kShellCommandPrefix.size()) == kShellCommandPrefix;
    // Names outside the shell's go to the bridge from our own page; the bridge answers
    // "Command {} not found" for names it does not know.
    if (!shell_command && call.local && !acl.own_commands_checked) return {Route::bridge, {}};
    const std::string key(call.command);
    const std::string refused = "Command " + key + " not allowed";
    // A deny entry refuses the command for every window and origin, before any grant is consulted.
    if (acl.deny.count(key)) return {Route::refused, refused};
    auto it = acl.allow.find(key);
    if (it == acl.allow.end()) return {Route::refused, refused};
    for (const auto& g : it->second) {
        if (grant_applies(g, call)) return {shell_command ? Route::shell : Route::bridge, {}};
    }
    return {Route::refused, refused};
}

}  // namespace orvane
