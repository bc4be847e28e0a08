// The scan engine against the bare work of its checks, and the report against plain string appends.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/checker_registry.h"
#include "engine/report.h"
#include "engine/results_store.h"
#include "engine/scan.h"
#include "util/os_error.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr std::size_t kItems = 10'000;

// A stand-in for the directory check: one stat() per item and the same messages.
class StatDirChecker final : public Checker {
public:
    // Outcomes follow the stat result: no path gives an error; stat success gives a pass; ENOENT
    // or ENOTDIR gives a fail, using on_fail_message when it is set; any other errno gives an
    // error with its OS text.
    CheckResult check(const CheckItemConfig& item) const override {
        if (!item.path) return CheckResult::error(item, "缺少 path 参数");
        struct stat st;
        if (::stat(item.path->c_str(), &st) == 0) return CheckResult::pass(item, "目录存在: " + *item.path);
        // errno is read immediately after the failed stat, before any other call can overwrite it.
        if (errno == ENOENT || errno == ENOTDIR) {
            return CheckResult::fail(item, item.on_fail_message ? *item.on_fail_message : "目录不存在: " + *item.path);
        }
        return CheckResult::error(item, "检查目录失败: " + os_error_text(errno));
    }
};

// Holds a scratch directory with subdirectories d0 to d99 and a 10,000-item directory_exists list
// that points into it.
struct Fixture {
    fs::path dir;
    CheckConfig config;

    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place inside the string's buffer, so tmpl then holds the
        // created path; if creation fails, the run aborts.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
        for (int i = 0; i < 100; ++i) fs::create_directory(dir / ("d" + std::to_string(i)));
        config.version = "bench";
        config.checks.reserve(kItems);
        for (std::size_t i = 0; i < kItems; ++i) {
            CheckItemConfig item;
            item.id = "dir_" + std::to_string(i);
            item.category = i % 3 == 0 ? "VDI" : "本机功能服务";
            item.name = "目录检查 " + std::to_string(i);
            item.type = "directory_exists";
            item.severity = "warning";
            // Three existing directories for every missing one.
            item.path = (dir / ((i % 4 == 3 ? "missing" : "d") + std::to_string(i % 100))).string();
            config.checks.push_back(std::move(item));
        }
    }
    // The error_code overload of remove_all is used so that a failed cleanup reports through ec
    // instead of throwing during static destruction.
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The fixture is built once, on first use, and shared by all benchmarks; its directory is removed
// at program exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Baseline: one stat per item with no checker, result objects or engine around it.
void BM_StatLoop(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        int found = 0;
        for (const auto& item : f.config.checks) {
            struct stat st;
            found += ::stat(item.path->c_str(), &st) == 0;
        }
        benchmark::DoNotOptimize(found);
    }
}

// The registry maps only "directory_exists" to StatDirChecker, and the engine benchmarks rebuild
// it each iteration, so its construction is part of their timings.
CheckerRegistry stat_registry() {
    return build_checker_registry({{"directory_exists", [] { return std::make_unique<StatDirChecker>(); }}});
}

// The whole scan: checks, stored results and the report written beside the "program".
void BM_ScanThroughEngine(benchmark::State& state) {
    auto& f = fixture();
    ResultsStore store;
    for (auto _ : state) {
        auto registry = stat_registry();
        // A failed scan marks the benchmark with SkipWithError rather than aborting; RatioReporter
        // then ignores that run, and its ratio is not printed.
        auto results = run_scan(f.config, registry, store, nullptr, {}, f.dir, system_clock());
        if (!results) state.SkipWithError(results.error().c_str());
        benchmark::DoNotOptimize(results);
    }
}

// The check loop alone (steps that run per item), without the final report.
void BM_ChecksThroughEngine(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto registry = stat_registry();
        std::vector<CheckResult> results;
        results.reserve(f.config.checks.size());
        for (std::size_t i = 0; i < f.config.checks.size(); ++i) {
            const auto& item = f.config.checks[i];
            // Repeats the per-item steps of a scan: a "scanning" progress call, the check itself,
            // then a "done" call that carries the result just stored.
            emit_scan_progress(nullptr, i, f.config.checks.size(), item.name, "scanning", nullptr);
            results.push_back(run_check(registry, item));
            emit_scan_progress(nullptr, i, f.config.checks.size(), item.name, "done", &results.back());
        }
        benchmark::DoNotOptimize(results);
    }
}

// Builds 10,000 results whose categories mix known names with "zeta" and "Alpha" and whose
// severities include "Warning"; names contain <, >, & and quotes, and every third result has
// two-line details. For example, i = 10 gives category "VOI", severity "info", status value 2 and
// no details.
std::vector<CheckResult> report_results() {
    static const char* const kCategories[] = {"本机网络", "VDI", "zeta", "VOI", "Windows相关", "Alpha", "电子教室"};
    static const char* const kSeverities[] = {"error", "warning", "info", "Warning"};
    std::vector<CheckResult> out;
    out.reserve(kItems);
    for (std::size_t i = 0; i < kItems; ++i) {
        CheckResult r;
        r.id = "id_" + std::to_string(i);
        r.category = kCategories[i % 7];
        r.name = "检测项 <" + std::to_string(i) + "> & \"名\"";
        r.severity = kSeverities[i % 4];
        // Status cycles through values 0 to 3; plain_report indexes counts[4] with these values,
        // so they must stay in that range.
        r.status = static_cast<CheckStatus>(i % 4);
        r.message = "结果消息 " + std::to_string(i) + "，路径 C:\\Program Files\\x";
        if (i % 3 == 0) r.details = "第一行\n第二行 <detail> " + std::to_string(i);
        out.push_back(std::move(r));
    }
    return out;
}

// The same document built the plain way: appends with per-character escaping.
std::string escape_plain(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Must produce the same bytes as render_html_report, which is checked before timing. Categories
// are first gathered in a std::map, which sorts them by name, and then stable-sorted by
// category_order_key, so categories with equal keys keep their name order. Newlines go between
// groups and between items, never before the first one.
std::string plain_report(const std::vector<CheckResult>& results, const std::string& head_until_meta,
                         const std::string& version, const std::string& when) {
    std::string out = head_until_meta;
    std::size_t counts[4] = {0, 0, 0, 0};
    for (const auto& r : results) ++counts[static_cast<int>(r.status)];
    out += "  <div class=\"meta\">生成时间: " + when + " | 配置文件版本: " + escape_plain(version) +
           " | 检测项: " + std::to_string(results.size()) + " 项</div>\n</div>\n<div class=\"summary\">\n";
    const char* colours[] = {"#52c41a", "#ff4d4f", "#faad14", "#1890ff"};
    const char* labels[] = {"通过", "异常", "错误", "信息"};
    for (int i = 0; i < 4; ++i) {
        out += std::string("  <div class=\"summary-item\"><div class=\"num\" style=\"color:") + colours[i] + "\">" +
               std::to_string(counts[i]) + "</div><div class=\"label\">" + labels[i] + "</div></div>\n";
    }
    out += "</div>\n";
    std::map<std::string, std::vector<const CheckResult*>> groups;
    for (const auto& r : results) groups[r.category].push_back(&r);
    std::vector<std::pair<std::int64_t, std::string>> order;
    for (const auto& g : groups) order.emplace_back(category_order_key(g.first), g.first);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool first_group = true;
    for (const auto& o : order) {
        if (!first_group) out += "\n";
        first_group = false;
        out += "<div class=\"category\"><div class=\"category-title\">" + escape_plain(o.second) + "</div>";
        bool first = true;
        for (const CheckResult* r : groups[o.second]) {
            if (!first) out += "\n";
            first = false;
            // Severity is matched exactly, so only "warning" and "error" get their own tags;
            // "Warning" and "info" both get the info tag.
            const char* tag = r->severity == "warning" ? "<span class=\"severity-tag severity-warning\">警告</span>"
                              : r->severity == "error" ? "<span class=\"severity-tag severity-error\">严重</span>"
                                                       : "<span class=\"severity-tag severity-info\">信息</span>";
            out += "<div class=\"item\"><div class=\"status-dot " + std::string(status_word(r->status)) +
                   "\"></div><div class=\"item-content\"><div class=\"item-title\">" + escape_plain(r->name) + tag +
                   "</div><div class=\"item-msg\">" + escape_plain(r->message) + "</div>";
            if (r->details) out += "<div class=\"item-details\">" + escape_plain(*r->details) + "</div>";
            out += "</div></div>";
        }
        out += "</div>";
    }
    out += "\n</body>\n</html>\n";
    return out;
}

// Renders an empty report and keeps the text before the meta div, so the baseline reuses the
// report's real head; this runs once. If the marker were absent, find would return npos and substr
// would keep the whole string.
const std::string& report_head() {
    static const std::string head = [] {
        std::string empty = render_html_report({}, "", "");
        return empty.substr(0, empty.find("  <div class=\"meta\">"));
    }();
    return head;
}

void BM_RenderReport(benchmark::State& state) {
    auto results = report_results();
    for (auto _ : state) {
        // The version "v<1>" contains '<', so the version string also goes through escaping.
        auto doc = render_html_report(results, "v<1>", "2026-01-02 03:04:05");
        benchmark::DoNotOptimize(doc);
    }
}

void BM_RenderReportPlainAppends(benchmark::State& state) {
    auto results = report_results();
    auto expected = render_html_report(results, "v<1>", "2026-01-02 03:04:05");
    // Compares the baseline with the real report once, before any timing; on a mismatch the
    // benchmark is marked as errored and records no time, so its ratio is not printed.
    if (plain_report(results, report_head(), "v<1>", "2026-01-02 03:04:05") != expected) {
        state.SkipWithError("baseline differs from the report");
        return;
    }
    for (auto _ : state) {
        auto doc = plain_report(results, report_head(), "v<1>", "2026-01-02 03:04:05");
        benchmark::DoNotOptimize(doc);
    }
}

BENCHMARK(BM_StatLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanThroughEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChecksThroughEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderReportPlainAppends)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    // Unlike a reporter that stores every iteration run, this one also skips runs with
    // error_occurred, so a skipped benchmark leaves no entry in times.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Returns silently when either time is missing or the baseline is not positive. Both times are in
// milliseconds, so the ratio has no unit: 12 ms over 10 ms gives 1.20, "ok" against a target of
// 1.5, while 16 ms gives 1.60, "OVER".
void print_ratio(const RatioReporter& rep, const char* what, const char* subject, const char* baseline,
                 double target) {
    auto s = rep.times.find(subject);
    auto b = rep.times.find(baseline);
    if (s == rep.times.end() || b == rep.times.end() || b->second <= 0) return;
    double ratio = s->second / b->second;
    std::printf("ratio %-42s %6.2f (target <= %.1f) %s\n", what, ratio, target, ratio <= target ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratio(reporter, "scan of 10000 items / stat loop", "BM_ScanThroughEngine", "BM_StatLoop", 1.5);
    print_ratio(reporter, "check loop of 10000 items / stat loop", "BM_ChecksThroughEngine", "BM_StatLoop", 1.5);
    print_ratio(reporter, "report of 10000 results / plain appends", "BM_RenderReport", "BM_RenderReportPlainAppends",
                2.0);
    benchmark::Shutdown();
    return 0;
}
