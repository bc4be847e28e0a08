#include "online/app_updater.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "online/http_client.h"
#include "online/program_files.h"
#include "platform/file_io.h"
#include "platform/os_file.h"
#include "util/os_error.h"
#include "util/path_text.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kManifestTimeoutSeconds = 15;
constexpr std::uint64_t kDownloadTimeoutSeconds = 60;
constexpr std::uint64_t kLeastLength = 102400;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Matches when both have the same length and equal characters, A-Z taken as a-z.
bool same_digest(std::string_view expected, std::string_view actual) {
    if (expected.size() != actual.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (lower(expected[i]) != lower(actual[i])) return false;
    return true;
}

// The temporary files of the downloads under way, so that a program ending in the middle of one
// can remove them. Never destroyed: a download thread may still use it while the process ends.
// Their handles are closed under its mutex, so a handle that it holds is always open.
struct DownloadRegistry {
    std::mutex mutex;
    std::map<fs::path, os::FileHandle> files;
    bool closing = false;  // the program is ending: no new temporary file
};

DownloadRegistry& downloads() {
    static auto* r = new DownloadRegistry;
    return *r;
}

// The temporary file the body is written to; removed unless kept by a successful rename. It has no
// name until it is complete and flushed, where the system allows (os::OpenMode::create_new), and it
// stays open, and so held, until it is renamed or removed: a sweep of another instance never takes
// it.
class TemporaryDownload {
public:
    explicit TemporaryDownload(fs::path target) : target_(std::move(target)) {}
    ~TemporaryDownload() {
        if (path_.empty()) return;
        std::lock_guard lock(downloads().mutex);
        const bool discarded = downloads().files.erase(path_) == 0;  // as the program ended
        if (!discarded) os::discard_file(fd_, path_);
        os::close_file(fd_);
    }
    TemporaryDownload(const TemporaryDownload&) = delete;
    TemporaryDownload& operator=(const TemporaryDownload&) = delete;

    // Created and registered in one step, so that an ending program finds every one.
    bool open() {
        std::lock_guard lock(downloads().mutex);
        if (downloads().closing) return fail(os_error_text(os::cancelled_error()));
        auto created = create_temporary_sibling(target_);
        if (!created) return fail(created.error());
        path_ = created->path;
        fd_ = created->file;
        downloads().files.emplace(path_, fd_);
        return true;
    }

    bool write(std::string_view bytes) {
        if (!os::write_all(fd_, bytes.data(), bytes.size())) return fail(os_error_text(os::last_os_error()));
        return true;
    }

    // Flushes the file, with the execute bits of a program, and only then gives it its temporary
    // name, under which its digest is read back; it stays open.
    bool finish() {
        if (!os::make_executable(fd_) || !os::sync_file(fd_)) return fail(os_error_text(os::last_os_error()));
        // Named only while still registered: a file the ending program discarded stays nameless.
        std::lock_guard lock(downloads().mutex);
        if (!downloads().files.contains(path_)) return fail(os_error_text(os::cancelled_error()));
        if (!os::name_file(fd_, path_)) return fail(os_error_text(os::last_os_error()));
        return true;
    }

    bool rename_to_target() {
        std::lock_guard lock(downloads().mutex);
        if (downloads().files.erase(path_) == 0) return fail(os_error_text(os::cancelled_error()));
        const bool renamed = os::commit_file(fd_, path_, target_);  // removed when not renamed
        const int e = os::last_os_error();
        path_.clear();
        return renamed || fail(os_error_text(e));
    }

    const fs::path& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }

    fs::path target_;
    fs::path path_;
    os::FileHandle fd_ = os::kBadFile;
    std::string error_;
};

}  // namespace

void remove_unfinished_downloads() {
    std::lock_guard lock(downloads().mutex);
    downloads().closing = true;
    // Left open for the threads still writing; the process ends with them.
    for (const auto& [path, fd] : downloads().files) os::discard_file(fd, path);
    downloads().files.clear();
}

std::size_t remove_stale_downloads(const ExePath& exe) {
    auto dir = exe_dir(exe);
    if (!dir) return 0;
    const std::string prefix = exe_stem(exe) + "_v";
    return remove_abandoned_temporaries(*dir, [&](std::string_view target) {
        return target.size() >= prefix.size() + 4 && target.substr(0, prefix.size()) == prefix &&
               target.substr(target.size() - 4) == ".exe";
    });
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return ch == '/' || ch == '\\' || ch == '?' || ch == '#' || is_control(c);
    });
}

bool is_file_name_safe_version(std::string_view version) {
    return std::none_of(version.begin(), version.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return ch == '/' || ch == '\\' || ch == ':' || is_control(c);
    });
}

Result<Manifest> fetch_manifest(const AppUpdateConfig& section, const UpdateContext& context) {
    HttpClientOptions options;
    options.timeout_seconds = section.timeout_seconds.value_or(kManifestTimeoutSeconds);
    options.extra_ca_file = context.extra_ca_file;
    auto client = HttpClient::create(std::move(options));
    if (!client) return make_error("创建 HTTP 客户端失败: " + client.error());

    HttpReceiveOptions receive;
    receive.read_body = [](const HttpHead& head) { return head.status >= 200 && head.status <= 299; };
    receive.max_body_bytes = kManifestBodyLimit;
    auto response = client->get(section.manifest_url, {}, receive);
    if (!response) return make_error("请求版本清单失败: " + response.error());
    if (int s = response->head.status; s < 200 || s > 299)
        return make_error("版本清单返回 HTTP " + http_status_text(s));
    if (response->body_over_limit)
        return make_error("版本清单过大（超过 " + std::to_string(kManifestBodyLimit) + " 字节），已停止读取");
    if (response->body_error) return make_error("解析版本清单失败: " + *response->body_error);
    auto manifest = parse_manifest(response->body);
    if (!manifest) return make_error("解析版本清单失败: error decoding response body");
    return std::move(*manifest);
}

AppUpdateInfo check_for_update(const AppUpdateConfig& section, const std::string& current_version,
                               const UpdateContext& context) {
    if (!section.enabled) return app_update_notice(current_version, "程序更新检查未启用");
    if (is_blank(section.manifest_url)) return app_update_notice(current_version, "程序更新地址未配置");
    auto manifest = fetch_manifest(section, context);
    if (!manifest) return app_update_notice(current_version, "检查更新失败: " + manifest.error());
    return app_update_from_manifest(*manifest, current_version);
}

AppUpdateInfo check_app_update(const std::optional<AppUpdateConfig>& app_update,
                               const UpdateContext& context) {
    if (!app_update) return app_update_notice(kProgramVersion, "未配置程序更新地址");
    return check_for_update(*app_update, kProgramVersion, context);
}

Result<std::string> download_update(const AppUpdateConfig& section, const UpdateContext& context) {
    if (!section.enabled) return make_error("程序更新检查未启用");

    auto fetched = fetch_manifest(section, context);
    if (!fetched) return make_error(fetched.error());
    const Manifest& m = *fetched;

    const std::string& manifest_url = section.manifest_url;
    std::size_t slash = manifest_url.rfind('/');
    if (slash == std::string::npos) return make_error("版本清单地址格式异常");

    // The manifest decides two names: refuse either before anything is fetched or written.
    if (!is_plain_file_name(m.filename)) return make_error("版本清单中的文件名不是单纯的文件名，已拒绝下载");
    if (!is_file_name_safe_version(m.version))
        return make_error("版本清单中的版本号含有不能用于文件名的字符，已拒绝下载");
    const std::string url = manifest_url.substr(0, slash) + "/" + m.filename;

    // The body goes straight into a temporary file beside the program, so the place comes first.
    auto dir = exe_dir(*context.exe);
    if (!dir) return make_error(dir.error());
    const fs::path target = *dir / path_from_utf8(exe_stem(*context.exe) + "_v" + m.version + ".exe");

    HttpClientOptions options;
    options.timeout_seconds = section.timeout_seconds.value_or(kDownloadTimeoutSeconds);
    options.extra_ca_file = context.extra_ca_file;
    auto client = HttpClient::create(std::move(options));
    if (!client) return make_error("创建 HTTP 客户端失败: " + client.error());

    TemporaryDownload file(target);
    bool file_failed = false;
    HttpReceiveOptions receive;
    receive.read_body = [&](const HttpHead& head) {
        if (head.status < 200 || head.status > 299) return false;
        if (!file.open()) {
            file_failed = true;
            return false;
        }
        return true;
    };
    // A body longer than the announced size is cut off; the limit keeps the least-length test
    // exact for bodies shorter than that. Without a size, the body is cut off at a ceiling.
    const std::uint64_t limit =
        m.size != 0 ? std::max(m.size, kLeastLength - 1) : context.unsized_download_limit;
    receive.max_body_bytes = limit;
    receive.sink = [&](std::string_view bytes) { return file.write(bytes); };

    auto response = client->send(HttpRequest{HttpMethod::Get, url, {}, std::nullopt}, receive);
    if (!response) return make_error("下载新版本失败: " + response.error());
    if (int s = response->head.status; s < 200 || s > 299)
        return make_error("下载地址返回 HTTP " + http_status_text(s));
    if (file_failed || response->sink_failed) return make_error("保存文件失败: " + file.error());
    if (response->body_error) return make_error("读取下载内容失败: " + *response->body_error);

    const std::uint64_t length = response->body_size;
    if (response->body_over_limit && m.size == 0)
        return make_error("下载内容过大（超过 " + std::to_string(limit) + " 字节），已停止下载");
    if (response->body_over_limit)
        return make_error("文件大小不符（期望 " + std::to_string(m.size) + " 字节，实际超过 " +
                          std::to_string(limit) + " 字节）");
    if (length < kLeastLength) return make_error("下载内容异常（仅 " + std::to_string(length) + " 字节）");
    if (m.size != 0 && m.size != length)
        return make_error("文件大小不符（期望 " + std::to_string(m.size) + " 字节，实际 " +
                          std::to_string(length) + " 字节）");
    if (!file.finish()) return make_error("保存文件失败: " + file.error());

    std::string_view expected = trim_white_space(m.sha256);
    if (!expected.empty()) {
        auto digest = sha256_file(file.path());
        if (!digest) return make_error(digest.error());
        if (!same_digest(expected, *digest))
            return make_error("SHA256 校验失败（期望 " + std::string(expected) + "，实际 " + *digest + "）");
    }

    if (!file.rename_to_target()) return make_error("保存文件失败: " + file.error());
    return "已下载 v" + m.version + " 到：" + to_lossy_utf8(path_to_utf8(target)) +
           "。请关闭本程序后，用该文件替换原程序并重新打开。";
}

Result<std::string> download_app_update(const std::optional<AppUpdateConfig>& app_update,
                                        const UpdateContext& context) {
    if (!app_update) return make_error("未配置程序更新地址");
    return download_update(*app_update, context);
}

}  // namespace orvane
