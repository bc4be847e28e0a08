#include "online/uploader.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "online/machine_identity.h"
#include "online/upload_log.h"
#include "platform/file_io.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace orvane {

namespace {

constexpr std::uint32_t kAttempts = 2;
constexpr std::uint64_t kDefaultTimeoutSeconds = 5;
constexpr const char* kUnknownProvince = "未知";

std::optional<Location> lookup_location(HttpClient& client, const LocationService& service,
                                        const ExePath& exe) {
    HttpReceiveOptions receive;
    receive.max_body_bytes = kLocationBodyLimit;
    auto response = client.get(service.url, {}, receive);
    if (!response) {
        append_upload_log(service.log_name + " 请求失败: " + response.error(), exe);
        return std::nullopt;
    }
    if (response->body_over_limit) {
        append_upload_log(service.log_name + " 响应过大（超过 " + std::to_string(kLocationBodyLimit) +
                              " 字节），已停止读取",
                          exe);
        return std::nullopt;
    }
    if (response->body_error) {
        const char* what = service.format == LocationFormat::PlainText ? " 读取响应失败: " : " 解析 JSON 失败: ";
        append_upload_log(service.log_name + what + *response->body_error, exe);
        return std::nullopt;
    }
    LocationAnswer answer = service.format == LocationFormat::PlainText
                                ? parse_plain_text_location(response->body, service.log_name)
                                : parse_json_location(response->body, service.log_name);
    append_upload_log(answer.log, exe);
    return std::move(answer.location);
}

void print_line(bool success, const std::string& line) {
    std::FILE* out = success ? stdout : stderr;
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

// Uploads started and not yet joined, so that the program can wait for them before it ends.
// Never destroyed: a thread still running at exit may touch it safely.
struct UploadRegistry {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    std::vector<std::thread> threads;
    std::vector<std::thread::id> finished;
};

UploadRegistry& registry() {
    static auto* r = new UploadRegistry;
    return *r;
}

// Takes out the threads that have ended their work (all of them when `all`); the caller joins
// them without the lock.
std::vector<std::thread> take_finished(UploadRegistry& r, bool all) {
    std::vector<std::thread> out;
    for (auto it = r.threads.begin(); it != r.threads.end();) {
        auto f = std::find(r.finished.begin(), r.finished.end(), it->get_id());
        if (all || f != r.finished.end()) {
            if (f != r.finished.end()) r.finished.erase(f);
            out.push_back(std::move(*it));
            it = r.threads.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

void join_all(std::vector<std::thread>& threads) {
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

struct UploadJob {
    ReportUploadConfig section;
    std::string tool_version;
    UploadContext context;
};

void run_upload(std::unique_ptr<UploadJob> job) {
    try {
        upload_usage(job->section, job->tool_version, job->context);
    } catch (...) {
        // An upload never takes the program down; its outcome is simply lost.
    }
    job.reset();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.finished.push_back(std::this_thread::get_id());
    if (--r.running == 0) r.idle.notify_all();
}

}  // namespace

const std::vector<LocationService>& geolocation_services() {
    static const std::vector<LocationService> services = {
        {"https://myip.ipip.net/", "myip.ipip.net", LocationFormat::PlainText},
        {"https://ipapi.co/json/", "ipapi.co", LocationFormat::Json},
        {"https://ipinfo.io/json", "ipinfo.io", LocationFormat::Json},
    };
    return services;
}

Location resolve_province(const ReportUploadConfig& section, std::uint64_t timeout_seconds,
                          const UploadContext& context) {
    const ExePath& exe = *context.exe;

    if (auto v = context.env->get("ORVANE_PROVINCE"); v && is_valid_utf8(*v)) {
        std::string p(trim_white_space(*v));
        if (!p.empty()) {
            append_upload_log("省份来源: 环境变量 ORVANE_PROVINCE -> " + p, exe);
            return {p, ""};
        }
    }

    if (auto path = exe.executable(); path && path->has_parent_path()) {
        if (auto bytes = read_file_bytes(path->parent_path() / "province.txt")) {
            if (auto p = province_from_file_text(*bytes)) {
                append_upload_log("省份来源: province.txt -> " + *p, exe);
                return {*p, ""};
            }
        }
    }

    if (section.province) {
        std::string p(trim_white_space(*section.province));
        if (!p.empty()) {
            append_upload_log("省份来源: 配置文件 -> " + p, exe);
            return {p, ""};
        }
    }

    HttpClientOptions options;
    options.timeout_seconds = timeout_seconds;
    options.extra_ca_file = context.extra_ca_file;
    auto client = HttpClient::create(std::move(options));
    if (!client) return {kUnknownProvince, ""};

    for (std::uint32_t attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1) {
            context.sleeper(std::chrono::seconds(1));
            append_upload_log("省份解析: 第 " + std::to_string(attempt) + " 轮重试", exe);
        }
        for (const auto& service : context.services)
            if (auto found = lookup_location(*client, service, exe)) return std::move(*found);
    }
    append_upload_log("省份解析: " + std::to_string(kAttempts) + " 轮全部数据源失败，上报为「未知」", exe);
    return {kUnknownProvince, ""};
}

std::string usage_report_json(const Location& where, const std::string& machine_id,
                              const std::string& tool_version) {
    // nlohmann::json keeps its members sorted by key.
    nlohmann::json record = {
        {"tool_version", tool_version},
        {"province", where.province},
        {"machine_id", machine_id},
        {"city", where.city},
    };
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void upload_usage(const ReportUploadConfig& section, const std::string& tool_version,
                  const UploadContext& context) {
    const ExePath& exe = *context.exe;
    const std::uint64_t timeout = section.timeout_seconds.value_or(kDefaultTimeoutSeconds);
    Location where = resolve_province(section, timeout, context);
    std::string body = usage_report_json(where, machine_identity(*context.env), tool_version);

    std::optional<std::string> failure;
    HttpClientOptions options;
    options.timeout_seconds = timeout;
    options.extra_ca_file = context.extra_ca_file;
    auto client = HttpClient::create(std::move(options));
    if (!client) {
        failure = "创建 HTTP 客户端失败: " + client.error();
    } else {
        HttpReceiveOptions receive;
        receive.read_body = [](const HttpHead&) { return false; };  // the answer's body is not read
        auto response = client->post_json(section.url, std::move(body), receive);
        if (!response)
            failure = "请求统计服务端失败: " + response.error();
        else if (int s = response->head.status; s < 200 || s > 299)
            failure = "统计服务端返回 HTTP " + http_status_text(s);
    }

    const auto& console = context.console ? context.console : print_line;
    if (!failure) {
        console(true, "[upload] 使用统计上报成功，省份: " + where.province);
        append_upload_log("上报成功: province=" + where.province + ", tool_version=" + tool_version +
                              ", url=" + section.url,
                          exe);
    } else {
        console(false, "[upload] 使用统计上报失败: " + *failure);
        append_upload_log("上报失败: " + *failure + " (tool_version=" + tool_version + ", url=" + section.url + ")",
                          exe);
    }
}

void spawn_usage_report(ReportUploadConfig section, std::string tool_version) {
    spawn_usage_report_with(std::move(section), std::move(tool_version), UploadContext{});
}

void spawn_usage_report_with(ReportUploadConfig section, std::string tool_version, UploadContext context) {
    if (!section.enabled || is_blank(section.url)) return;
    auto job = std::make_unique<UploadJob>(
        UploadJob{std::move(section), std::move(tool_version), std::move(context)});
    auto& r = registry();
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(r.mutex);
        ended = take_finished(r, false);
        try {
            ++r.running;
            r.threads.emplace_back(run_upload, std::move(job));
        } catch (...) {
            --r.running;  // no thread to be had: the upload is dropped, as if never asked for
        }
    }
    join_all(ended);
}

bool wait_for_usage_uploads(std::chrono::milliseconds bound) {
    auto& r = registry();
    std::vector<std::thread> ended;
    bool idle;
    {
        std::unique_lock lock(r.mutex);
        idle = r.idle.wait_for(lock, bound, [&r] { return r.running == 0; });
        ended = take_finished(r, idle);
    }
    join_all(ended);
    return idle;
}

}  // namespace orvane
