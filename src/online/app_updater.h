#pragma once
// The program update: the manifest on the update server, the check for a newer version and the
// download of the new program file beside the running one. Nothing is ever started or replaced:
// the user swaps the file in by hand.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/check_config.h"
#include "online/app_update_info.h"
#include "online/manifest.h"
#include "platform/exe_path.h"
#include "util/result.h"

namespace orvane {

// What the update operations take from their surroundings; the defaults are the real ones.
// The longest manifest read; a longer one fails with "版本清单过大（超过 65536 字节），已停止读取"
// once that much has arrived, without reading on.
inline constexpr std::uint64_t kManifestBodyLimit = std::uint64_t{64} << 10;
// The longest program download when the manifest gives no size (0); a longer one fails with
// "下载内容过大（超过 N 字节），已停止下载" and its temporary file is removed.
inline constexpr std::uint64_t kUnsizedDownloadLimit = std::uint64_t{256} << 20;

struct UpdateContext {
    const ExePath* exe = &system_exe_path();
    // Extra trust anchor for the HTTP client (tests' own CA).
    std::optional<std::filesystem::path> extra_ca_file;
    // The download limit when the manifest gives no size; tests lower it.
    std::uint64_t unsized_download_limit = kUnsizedDownloadLimit;
};

// Removes the temporary files of the program downloads under way and lets no new one begin; for a
// program that ends while a download may still run (its window closed during the download).
void remove_unfinished_downloads();

// Removes the temporary files of program downloads beside the program that no running download
// holds, as a program killed during a download leaves them: names that temporary_sibling() made
// for "<stem>_v<version>.exe" (remove_abandoned_temporaries). Returns how many were removed.
std::size_t remove_stale_downloads(const ExePath& exe = system_exe_path());

// GET of `manifest_url` (as stored) with the section's time-out or 15 s, read by parse_manifest.
Result<Manifest> fetch_manifest(const AppUpdateConfig& section, const UpdateContext& context = {});

// Whether the manifest offers a version newer than `current_version`. Never fails.
AppUpdateInfo check_for_update(const AppUpdateConfig& section, const std::string& current_version,
                               const UpdateContext& context = {});

// The page command: `app_update` of the loaded check list, compared with the program's version.
AppUpdateInfo check_app_update(const std::optional<AppUpdateConfig>& app_update,
                               const UpdateContext& context = {});

// Downloads the file the manifest names into a temporary file beside the program, checks its
// length, size and SHA-256 there, and only then renames it to "{stem}_v{version}.exe". On any
// failure the temporary file is removed and an existing file of that name is left as it was.
// Answers the ready-to-show success text or one failure text.
Result<std::string> download_update(const AppUpdateConfig& section, const UpdateContext& context = {});

// The page command: "未配置程序更新地址" without an `app_update` section, else download_update.
Result<std::string> download_app_update(const std::optional<AppUpdateConfig>& app_update,
                                        const UpdateContext& context = {});

// True when `filename` may be appended to the manifest's directory: one plain name, no path.
bool is_plain_file_name(std::string_view filename);

// True when `version` may stand in a file name: no "\\", "/", ":", NUL or control character.
bool is_file_name_safe_version(std::string_view version);

}  // namespace orvane
