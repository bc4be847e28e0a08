#pragma once
// The answer of the program-update check.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "online/manifest.h"

namespace orvane {

inline constexpr const char* kProgramVersion = "1.0.1";

struct AppUpdateInfo {
    bool has_update = false;
    std::string current_version;
    // These four are all set exactly when a manifest was fetched.
    std::optional<std::string> latest_version;
    std::optional<std::string> filename;
    std::optional<std::uint64_t> size;
    std::optional<std::string> notes;
    std::string message;

    bool operator==(const AppUpdateInfo&) const = default;
};

// No manifest fetched: the four manifest fields absent.
AppUpdateInfo app_update_notice(std::string current_version, std::string message);

// A fetched manifest compared with the current version.
AppUpdateInfo app_update_from_manifest(const Manifest& m, std::string current_version);

// Seven keys in declaration order; absent values as null.
nlohmann::ordered_json to_json(const AppUpdateInfo& info);

}  // namespace orvane
