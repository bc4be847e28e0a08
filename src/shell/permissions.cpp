#include "shell/permissions.h"

#include <fnmatch.h>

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

Grant main_window_grant() {
    Grant g;
    g.windows = {"main"};
    return g;
}

bool grant_applies(const Grant& g, const Call& call) {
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
            std::string key = std::string(kShellCommandPrefix) + std::string(module) + "|" + std::string(command);
            acl.allow[key].push_back(main_window_grant());
        }
    }
    // The version query is granted once more by itself.
    acl.allow["plugin:app|version"].push_back(main_window_grant());
    return acl;
}

bool label_matches(std::string_view pattern, std::string_view label) {
    return fnmatch(std::string(pattern).c_str(), std::string(label).c_str(), 0) == 0;
}

AccessDecision decide_access(const AccessControl& acl, const Call& call) {
    using Route = AccessDecision::Route;
    const bool shell_command = call.command.substr(0, kShellCommandPrefix.size()) == kShellCommandPrefix;
    // Names outside the shell's go to the bridge from our own page; the bridge answers
    // "Command {} not found" for names it does not know.
    if (!shell_command && call.local && !acl.own_commands_checked) return {Route::bridge, {}};
    const std::string key(call.command);
    const std::string refused = "Command " + key + " not allowed";
    if (acl.deny.count(key)) return {Route::refused, refused};
    auto it = acl.allow.find(key);
    if (it == acl.allow.end()) return {Route::refused, refused};
    for (const auto& g : it->second) {
        if (grant_applies(g, call)) return {shell_command ? Route::shell : Route::bridge, {}};
    }
    return {Route::refused, refused};
}

}  // namespace orvane
