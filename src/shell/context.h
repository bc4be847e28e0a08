#pragma once
// The compiled-in application context: identity, the one window, its icon, the page's assets and
// what the page may call.
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/permissions.h"

namespace orvane {

inline constexpr const char* kAppVersion = "1.0.1";
inline constexpr const char* kProductName = "Orvane工具";
inline constexpr const char* kAppIdentifier = "com.orvane.tool";

struct WindowConfig {
    std::string label = "main";
    std::string title = kProductName;
    std::string start_page = "index.html";
    int width = 800;  // inner size, logical pixels
    int height = 700;
    bool center = true;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool zoom_hotkeys = false;
    bool drag_drop = true;
};

struct AppContext {
    std::string product_name = kProductName;
    std::string version = kAppVersion;
    std::string identifier = kAppIdentifier;
    std::vector<WindowConfig> windows;
    // 128 x 128 RGBA, row after row.
    int icon_size = 128;
    std::vector<unsigned char> icon_rgba;
    const AssetTable* assets = nullptr;
    AccessControl access;
};

// The whole context with the given asset table inside.
AppContext generate_context(const AssetTable& assets);

}  // namespace orvane
