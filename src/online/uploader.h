#pragma once
// The usage upload: after a scan, one small record (machine identity, province, city, check-list
// version) goes to the usage server named by the check list's `report_upload` section.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/check_config.h"
#include "online/http_client.h"
#include "online/location_parse.h"
#include "platform/environment.h"
#include "platform/exe_path.h"

namespace orvane {

enum class LocationFormat { PlainText, Json };

// One IP-geolocation service: its address, the name it has in "upload.log", and its answer form.
struct LocationService {
    std::string url;
    std::string log_name;
    LocationFormat format = LocationFormat::Json;
};

// The longest geolocation answer read; past it the service is logged as "<log name> 响应过大（超过
// 65536 字节），已停止读取" and the next one is asked.
inline constexpr std::uint64_t kLocationBodyLimit = std::uint64_t{64} << 10;

// The three services of the build, asked in this order. Nothing changes them at run time.
const std::vector<LocationService>& geolocation_services();

// What the upload takes from its surroundings. The defaults are the real ones; tests replace them.
struct UploadContext {
    const ExePath* exe = &system_exe_path();
    const Environment* env = &system_environment();
    std::vector<LocationService> services = geolocation_services();
    // Waits before the second round of lookups.
    std::function<void(std::chrono::milliseconds)> sleeper = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
    // The "[upload] " line: to standard output on success, standard error on failure.
    std::function<void(bool success, const std::string& line)> console;
    // Extra trust anchor for the HTTP client (tests' own CA).
    std::optional<std::filesystem::path> extra_ca_file;
};

// Province and city for the usage record: ORVANE_PROVINCE, "province.txt" beside the program,
// the section's `province`, then the geolocation services in up to two rounds (1 s apart);
// "未知" and no city when nothing answers. Each deciding step and each failure goes to
// "upload.log". Each request is bounded by `timeout_seconds`.
Location resolve_province(const ReportUploadConfig& section, std::uint64_t timeout_seconds,
                          const UploadContext& context = {});

// The record sent: {"city","machine_id","province","tool_version"}, compact, raw UTF-8.
std::string usage_report_json(const Location& where, const std::string& machine_id,
                              const std::string& tool_version);

// Resolves the province, posts the record and reports the outcome on the console and in
// "upload.log". Blocks its thread until done.
void upload_usage(const ReportUploadConfig& section, const std::string& tool_version,
                  const UploadContext& context = {});

// When `enabled` is true and `url` is not blank, starts `upload_usage` on a thread of its own and
// returns at once; otherwise does nothing. The scan calls this after each saved report (a single
// function, so that it can be held as std::function<void(ReportUploadConfig, std::string)>).
void spawn_usage_report(ReportUploadConfig section, std::string tool_version);
// The same with other surroundings (tests).
void spawn_usage_report_with(ReportUploadConfig section, std::string tool_version, UploadContext context);

// Waits until no upload started by `spawn_usage_report` is running, at most `bound`; true when
// none runs any more. The program calls this before it ends: when it answers false, the program
// must end without running static destructors (std::quick_exit / _exit), since an upload thread
// is still alive; that upload then leaves no outcome line, as if the process had been killed.
bool wait_for_usage_uploads(std::chrono::milliseconds bound);

}  // namespace orvane
