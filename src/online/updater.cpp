#include "online/updater.h"

#include "config/check_config_yaml.h"
#include "config/config_file.h"
#include "online/http_client.h"
#include "online/text_decode.h"

namespace orvane {

namespace {

constexpr std::uint64_t kDefaultTimeoutSeconds = 10;

}  // namespace

nlohmann::ordered_json to_json(const ConfigUpdateInfo& info) {
    nlohmann::ordered_json j;
    j["has_update"] = info.has_update;
    j["current_version"] = info.current_version;
    j["latest_version"] = info.latest_version ? nlohmann::ordered_json(*info.latest_version) : nullptr;
    j["message"] = info.message;
    return j;
}

UpdaterServices UpdaterServices::real() {
    UpdaterServices s;
    s.parse = [](std::string_view text) { return parse_check_config(text); };
    s.save = [](const CheckConfig& config) { return save_config(config); };
    return s;
}

Result<RemoteConfig> fetch_remote_config(const std::string& current_version, const UpdateConfig& update) {
    return fetch_remote_config(current_version, update, UpdaterServices::real());
}

Result<RemoteConfig> fetch_remote_config(const std::string& current_version, const UpdateConfig& update,
                                         const UpdaterServices& services) {
    auto client = HttpClient::create(
        {update.timeout_seconds.value_or(kDefaultTimeoutSeconds), services.extra_ca_file});
    if (!client) return make_error("HTTP 客户端创建失败: " + client.error());

    HttpReceiveOptions receive;
    // Only a 2xx answer carries a check list; the body of any other is never waited for.
    receive.read_body = [](const HttpHead& head) { return head.status >= 200 && head.status <= 299; };
    receive.max_body_bytes = kCheckListBodyLimit;
    auto response = client->get(update.url, {{"If-None-Match", current_version}}, receive);
    if (!response) return make_error("请求更新失败: " + response.error());

    const int status = response->head.status;
    if (status == 304) return RemoteConfig(ConfigNotModified{});
    if (status < 200 || status > 299) return make_error("配置服务器返回 HTTP " + http_status_text(status));
    if (response->body_over_limit)
        return make_error("新配置过大（超过 " + std::to_string(kCheckListBodyLimit) + " 字节），已停止读取");
    if (response->body_error) return make_error("读取响应失败: " + *response->body_error);

    std::string text = decode_body_text(response->body, response->head.content_type);
    auto config = services.parse(text);
    if (!config) return make_error("解析新配置失败: " + config.error());
    return RemoteConfig(std::move(config).value());
}

ConfigUpdateInfo check_remote_version(const CheckConfig& loaded) {
    return check_remote_version(loaded, UpdaterServices::real());
}

ConfigUpdateInfo check_remote_version(const CheckConfig& loaded, const UpdaterServices& services) {
    ConfigUpdateInfo info;
    info.current_version = loaded.version;
    if (!loaded.update) {
        info.message = "当前配置未设置在线更新地址";
        return info;
    }
    if (!loaded.update->enabled) {
        info.message = "配置在线更新未启用";
        return info;
    }
    auto fetched = fetch_remote_config(loaded.version, *loaded.update, services);
    if (!fetched) {
        info.message = "检查配置更新失败: " + fetched.error();
        return info;
    }
    const auto* remote = std::get_if<CheckConfig>(&*fetched);
    if (remote) info.latest_version = remote->version;
    if (remote && remote->version != loaded.version) {
        info.has_update = true;
        info.message = "发现新配置 v" + remote->version + "（当前 v" + loaded.version + "）";
    } else {
        info.message = "配置已是最新版本 v" + loaded.version;
    }
    return info;
}

Result<std::string> update_from_remote(const CheckConfig& loaded) {
    return update_from_remote(loaded, UpdaterServices::real());
}

Result<std::string> update_from_remote(const CheckConfig& loaded, const UpdaterServices& services) {
    if (!loaded.update) return std::string("当前配置未设置在线更新地址，无需更新");
    if (!loaded.update->enabled) return std::string("配置在线更新未启用（update.enabled = false）");
    auto fetched = fetch_remote_config(loaded.version, *loaded.update, services);
    if (!fetched) return make_error(fetched.error());
    const auto* remote = std::get_if<CheckConfig>(&*fetched);
    if (!remote || remote->version == loaded.version) return std::string("已是最新版本");
    auto saved = services.save(*remote);
    if (!saved) return make_error(saved.error());
    return "已更新到版本 " + remote->version + "，重启程序后生效";
}

nlohmann::ordered_json check_config_update_available(const CheckConfig& config) {
    return to_json(check_remote_version(config));
}

Result<nlohmann::ordered_json> check_config_update(const CheckConfig& config) {
    auto answer = update_from_remote(config);
    if (!answer) return make_error(answer.error());
    return nlohmann::ordered_json(std::move(answer).value());
}

}  // namespace orvane
