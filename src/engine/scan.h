#pragma once
// The scan: every item of the check list through the checker of its kind, one after another, with
// progress events, the stored results, the report and the usage upload.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/check_config.h"
#include "engine/check_result.h"
#include "engine/checker_registry.h"
#include "engine/events.h"
#include "engine/results_store.h"
#include "platform/clock.h"
#include "util/result.h"

namespace orvane {

inline constexpr std::string_view kScanProgressEvent = "scan-progress";
inline constexpr std::string_view kReportSavedEvent = "report-saved";

// Payload of "scan-progress".
struct ScanProgress {
    std::uint64_t current = 0;  // 1-based item number
    std::uint64_t total = 0;
    std::string item_name;
    std::string status;  // "scanning" or "done"
    std::optional<CheckResult> result;  // with "done" only
};

// Keys "current", "total", "item_name", "status", "result" in this order; "result" null when absent.
nlohmann::ordered_json to_json(const ScanProgress& progress);

// Sends "scan-progress" for the item at `index` (0-based). Without a sink nothing is built or sent;
// a sink that fails is ignored.
void emit_scan_progress(EventSink* events, std::size_t index, std::size_t total, std::string_view item_name,
                        std::string_view status, const CheckResult* result);

// Sends "report-saved" with the report's path as a JSON string; failures are ignored.
void emit_report_saved(EventSink* events, const std::string& path);

// Starts the usage upload without waiting for it; it decides itself whether anything is sent.
using UsageUploadStarter = std::function<void(ReportUploadConfig report_upload, std::string tool_version)>;

// Runs a whole scan of `config.checks` on the calling thread and answers the results in check-list
// order, or the report writer's message ("保存报告失败: {}") when the report could not be written.
// Every text of each result (and the name its "scanning" event carries) is bounded by the scan's
// output ceiling (ScanOutputBudget) before it is sent. In order: two "scan-progress" events per item around its check; the results stored in
// `last_results` (left as they were when the store is poisoned); the report written into
// `report_dir` (the working directory when empty); "report-saved"; and, when the check list has a
// `report_upload` section, `start_usage_upload` with copies of that section and of `config.version`.
// When the report fails, neither the event nor the upload follows; the results are still stored.
// `events` may be null: then no event is sent.
Result<std::vector<CheckResult>> run_scan(const CheckConfig& config, const CheckerRegistry& registry,
                                          ResultsStore& last_results, EventSink* events,
                                          const UsageUploadStarter& start_usage_upload,
                                          const std::filesystem::path& report_dir, const Clock& clock);

// The result of one item: its checker's, an "error" result for a type without a checker, or an
// "error" result when the checker throws.
CheckResult run_check(const CheckerRegistry& registry, const CheckItemConfig& item);

}  // namespace orvane
