#pragma once
// The self-contained HTML report of a scan's results, and the export of the last results.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/check_config.h"
#include "engine/check_result.h"
#include "engine/results_store.h"
#include "platform/clock.h"
#include "util/result.h"

namespace orvane {

// "&", "<", ">" and the double quote as entities; control characters other than tab, line feed and
// carriage return as visible escapes ("\x01", "\x7f" for DEL, "\u0085" for C1), so the report
// never carries them raw; everything else unchanged.
std::string html_escape(std::string_view text);

// Results grouped by category, ordered by the bytes of the category text; each group in scan order.
using CategoryMap = std::map<std::string, std::vector<const CheckResult*>>;

struct OrderedGroup {
    std::string category;
    std::int64_t order = 0;
    std::vector<const CheckResult*> results;
};

// VDI 0, VOI 1, 电子教室 2, 本机网络 3, 本机功能服务 4, Windows相关 5, anything else 99.
std::int64_t category_order_key(std::string_view category);

CategoryMap group_by_category(const std::vector<CheckResult>& results);

// Each group of the map with its order key, in the map's order (not yet sorted by key).
std::vector<OrderedGroup> order_category_groups(const CategoryMap& groups);

// The item element of one result, one line.
std::string render_item_html(const CheckResult& result);

// One category element per group, in the order given.
std::vector<std::string> render_category_blocks(const std::vector<OrderedGroup>& groups);

// The whole document: `generated_at` is the header's time text, `config_version` the check list's
// version (escaped here).
std::string render_html_report(const std::vector<CheckResult>& results, std::string_view config_version,
                               std::string_view generated_at);

// "故障检测报告_<local %Y%m%d_%H%M%S>.html" in `dir` (the working directory when `dir` is empty).
// Answers the path written, or "保存报告失败: {}" with the file system's error.
Result<std::string> export_html_report(const std::vector<CheckResult>& results, const CheckConfig& config,
                                       const std::filesystem::path& dir, const Clock& clock);

// Whether `name` is one that export_html_report() gives a report: "故障检测报告_", 8 digits, "_",
// 6 digits, ".html".
bool is_report_file_name(std::string_view name);

// Removes the temporary files of reports in `dir` that no writer holds any longer, as a report
// write killed midway leaves them: names that temporary_sibling() made for a report's name
// (remove_abandoned_temporaries). Nothing when `dir` is empty. Returns how many were removed.
std::size_t remove_stale_report_writes(const std::filesystem::path& dir);

// The page's export of the last scan: "状态锁定失败", "请先执行检测", or what export_html_report answers.
// The store's lock is held only while the list is copied.
Result<std::string> export_report(ResultsStore& last_results, const CheckConfig& config,
                                  const std::filesystem::path& dir, const Clock& clock);

}  // namespace orvane
