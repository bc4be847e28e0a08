/*
 * Builds the update answer, either as a bare notice or from a fetched manifest. It then turns that
 * answer into ordered JSON, writing the manifest fields as null when no manifest was fetched.
 */
#include "online/app_update_info.h"

#include "online/version_compare.h"

namespace orvane {

AppUpdateInfo app_update_notice(std::string current_version, std::string message) {
    AppUpdateInfo info;
    info.current_version = std::move(current_version);
    info.message = std::move(message);
    return info;
}

AppUpdateInfo app_update_from_manifest(const Manifest& m, std::string current_version) {
    AppUpdateInfo info;
    // is_newer_version decides has_update, and the message text is chosen from it.
    info.has_update = is_newer_version(m.version, current_version);
    info.message = info.has_update ? "发现新版本 v" + m.version + "（当前 v" + current_version + "）"
                                   : "当前已是最新版本 v" + current_version;
    // Moved only after the message has used it; moving earlier would build the message from a
    // moved-from string.
    info.current_version = std::move(current_version);
    info.latest_version = m.version;
    info.filename = m.filename;
    info.size = m.size;
    info.notes = m.notes;
    return info;
}

nlohmann::ordered_json to_json(const AppUpdateInfo& info) {
    // One generic lambda serves both optional<string> and optional<uint64_t>, giving the value or
    // JSON null.
    auto opt = [](const auto& v) -> nlohmann::ordered_json {
        if (v) return *v;
        return nullptr;
    };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["has_update"] = info.has_update;
    j["current_version"] = info.current_version;
    j["latest_version"] = opt(info.latest_version);
    j["filename"] = opt(info.filename);
    j["size"] = opt(info.size);
    j["notes"] = opt(info.notes);
    j["message"] = info.message;
    return j;
}

}  // namespace orvane
