#pragma once
// The online check-list update: asking the check-list server for its check list, telling the page
// whether another version is on offer, and writing it as "check_config.yaml" for the next start.
// Everything here only reads the loaded check list; nothing changes the running state.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "config/check_config.h"
#include "util/result.h"

namespace orvane {

// The answer of `check_config_update_available`.
struct ConfigUpdateInfo {
    bool has_update = false;
    std::string current_version;
    std::optional<std::string> latest_version;
    std::string message;

    bool operator==(const ConfigUpdateInfo&) const = default;
};

// {"has_update", "current_version", "latest_version" (null when absent), "message"}, in this order.
nlohmann::ordered_json to_json(const ConfigUpdateInfo& info);

// The server answered 304: the loaded check list is current.
struct ConfigNotModified {};
// A check list read from the server's answer, or the news that nothing changed.
using RemoteConfig = std::variant<CheckConfig, ConfigNotModified>;

// What the update uses besides the network. The defaults are the real ones; tests replace them.
struct UpdaterServices {
    // Reads a check list from text (default: `parse_check_config`).
    std::function<Result<CheckConfig>(std::string_view)> parse;
    // Writes "check_config.yaml" beside the program (default: `save_config`).
    std::function<Result<void>(const CheckConfig&)> save;
    // An extra trust anchor for the HTTP client; only tests set it.
    std::optional<std::filesystem::path> extra_ca_file;

    static UpdaterServices real();
};

// The longest check-list answer read; a longer one fails with "新配置过大（超过 4194304 字节），
// 已停止读取" once that much has arrived, without reading on.
inline constexpr std::uint64_t kCheckListBodyLimit = std::uint64_t{4} << 20;

// One GET of `update.url` with "If-None-Match: <current_version>", time-out `timeout_seconds` or
// 10 s. Failures: "HTTP 客户端创建失败: {}", "请求更新失败: {}", "配置服务器返回 HTTP {}",
// "读取响应失败: {}", the size failure above, "解析新配置失败: {}". Does not look at `enabled`.
Result<RemoteConfig> fetch_remote_config(const std::string& current_version, const UpdateConfig& update);
Result<RemoteConfig> fetch_remote_config(const std::string& current_version, const UpdateConfig& update,
                                         const UpdaterServices& services);

// Whether the server offers a check list whose version differs from the loaded one. Never fails.
ConfigUpdateInfo check_remote_version(const CheckConfig& loaded);
ConfigUpdateInfo check_remote_version(const CheckConfig& loaded, const UpdaterServices& services);

// Fetches the server's check list and, when its version differs from the loaded one, writes it
// with `save_config`. The answer text, or the fetch's or the save's failure text unchanged.
Result<std::string> update_from_remote(const CheckConfig& loaded);
Result<std::string> update_from_remote(const CheckConfig& loaded, const UpdaterServices& services);

// The page commands, for the command bridge, given `AppState.config` (read only).
// `check_config_update_available`: the `ConfigUpdateInfo` as JSON; never fails.
nlohmann::ordered_json check_config_update_available(const CheckConfig& config);
// `check_config_update`: the answer as a JSON string, or the failure text to reject with.
Result<nlohmann::ordered_json> check_config_update(const CheckConfig& config);

}  // namespace orvane
