/*
 * Drives a scan. Each configured item is looked up in the registry and run, its texts are bounded
 * by ScanOutputBudget before and after the run, and a progress event is sent on each side. The
 * finished list then goes to the results store, the HTML report and, when configured, the usage
 * upload starter. Failed event delivery is dropped, and checker exceptions become error results.
 * The only error run_scan itself answers is a failed report.
 */
#include "engine/scan.h"

#include <exception>

#include "engine/output_budget.h"
#include "engine/report.h"
#include "util/utf8.h"

namespace orvane {

nlohmann::ordered_json to_json(const ScanProgress& progress) {
    nlohmann::ordered_json j;
    j["current"] = progress.current;
    j["total"] = progress.total;
    j["item_name"] = progress.item_name;
    j["status"] = progress.status;
    // A "scanning" event carries no result, but the key is still written as null, so every payload
    // has the same five keys.
    j["result"] = progress.result ? to_json(*progress.result) : nlohmann::ordered_json(nullptr);
    return j;
}

namespace {

// Both emit functions go through here, so a throwing sink cannot interrupt the loop in run_scan.
void send(EventSink& events, std::string_view event, const nlohmann::ordered_json& payload) {
    try {
        events.emit(std::string(event), payload);
    } catch (...) {
        // An event that cannot be delivered does not stop the scan.
    }
}

}  // namespace

void emit_scan_progress(EventSink* events, std::size_t index, std::size_t total, std::string_view item_name,
                        std::string_view status, const CheckResult* result) {
    if (events == nullptr) return;
    ScanProgress progress;
    // Index 0 of 3 items becomes current 1, total 3.
    progress.current = static_cast<std::uint64_t>(index) + 1;
    progress.total = static_cast<std::uint64_t>(total);
    progress.item_name = std::string(item_name);
    progress.status = std::string(status);
    // Copied into the optional, so the payload owns its result; it is passed only for "done".
    if (result != nullptr) progress.result = *result;
    send(*events, kScanProgressEvent, to_json(progress));
}

void emit_report_saved(EventSink* events, const std::string& path) {
    if (events == nullptr) return;
    send(*events, kReportSavedEvent, nlohmann::ordered_json(path));
}

CheckResult run_check(const CheckerRegistry& registry, const CheckItemConfig& item) {
    const Checker* checker = registry.find(item.type);
    // An unknown type becomes an error result naming that type, rather than failing the scan.
    if (checker == nullptr) return CheckResult::error(item, "不支持的检测类型: " + item.type);
    try {
        return checker->check(item);
    } catch (const std::exception& e) {
        // what() may hold bytes that are not UTF-8, so they are converted lossily before being
        // joined to the UTF-8 text.
        return CheckResult::error(item, "检测执行异常: " + to_lossy_utf8(e.what()));
    } catch (...) {
        return CheckResult::error(item, "检测执行异常: 未知错误");
    }
}

Result<std::vector<CheckResult>> run_scan(const CheckConfig& config, const CheckerRegistry& registry,
                                          ResultsStore& last_results, EventSink* events,
                                          const UsageUploadStarter& start_usage_upload,
                                          const std::filesystem::path& report_dir, const Clock& clock) {
    const auto& checks = config.checks;
    const std::size_t total = checks.size();
    std::vector<CheckResult> results;
    // Reserved for every item, so the push_back calls below never reallocate.
    results.reserve(total);
    // Bounded as each item comes up and as its result is made: the events, the stored list, the
    // report and the reply all carry the same, bounded texts.
    ScanOutputBudget budget(checks);
    for (std::size_t i = 0; i < total; ++i) {
        // Bounded before the "scanning" event, so the name sent then matches the name in the later
        // result.
        ItemTexts texts = budget.bound_item(i);
        emit_scan_progress(events, i, total, texts.name, "scanning", nullptr);
        CheckResult result = run_check(registry, checks[i]);
        std::move(texts).give_to(result);
        // Trims whatever the checker produced, so the "done" event, the stored list, the report
        // and the reply all see the same bounded result.
        budget.bound(result);
        emit_scan_progress(events, i, total, result.name, "done", &result);
        results.push_back(std::move(result));
    }

    // A poisoned store keeps what it holds; the scan carries on regardless.
    (void)last_results.replace(results);

    // Runs after the results are stored, so a failed report still leaves them in last_results.
    auto report = export_html_report(results, config, report_dir, clock);
    if (!report) return make_error(report.error());
    emit_report_saved(events, *report);

    // An empty std::function would throw bad_function_call, so both the section and a set starter
    // are required.
    if (config.report_upload && start_usage_upload) {
        try {
            start_usage_upload(*config.report_upload, config.version);
        } catch (...) {
            // The upload's outcome never reaches the scan, its failure to start included.
        }
    }
    return results;
}

}  // namespace orvane
