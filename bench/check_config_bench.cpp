// Reading and writing a 10,000-item check list, against a bare libyaml event pass over the same
// text in the same run.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <cstdio>
#include <map>
#include <string>

#include "config/check_config_yaml.h"

namespace {

using namespace orvane;

CheckConfig make_list(std::size_t items) {
    CheckConfig c;
    c.version = "2026.12.1";
    c.update = UpdateConfig{"https://config.example.invalid/check_config.yaml", true, 30};
    c.report_upload = ReportUploadConfig{"https://upload.example.invalid/report", true, "广东", 10};
    const char* categories[] = {"VDI", "VOI", "电子教室", "本机网络", "本机功能服务", "Windows相关"};
    for (std::size_t n = 0; n < items; ++n) {
        CheckItemConfig i;
        i.id = "item_" + std::to_string(n);
        i.category = categories[n % 6];
        i.name = "检查项目 " + std::to_string(n);
        i.severity = n % 3 == 0 ? "error" : "warning";
        switch (n % 4) {
            case 0:
                i.type = "ping";
                i.target = "10.0.0." + std::to_string(n % 250);
                i.count = 4;
                break;
            case 1:
                i.type = "command_output";
                i.command = "ipconfig /all";
                i.parse_mode = "regex";
                i.parse_pattern = R"(IPv4[^:]*:\s*([\d.]+))";
                i.on_fail_message = "未获取到地址\n请检查网卡";
                i.extra_commands = std::vector<ExtraCommand>{{"route print", std::nullopt, std::nullopt}};
                break;
            case 2:
                i.type = "wmi_query";
                i.wmi_class = "Win32_NetworkAdapter";
                i.fields = std::vector<std::string>{"Name", "NetEnabled", "Speed"};
                i.filter = "NetEnabled = true";
                break;
            default:
                i.type = "directory_exists";
                i.path = "C:\\Program Files\\Client";
                i.on_fail_message = "客户端未安装";
                break;
        }
        c.checks.push_back(std::move(i));
    }
    return c;
}

const CheckConfig& list() {
    static const CheckConfig c = make_list(10000);
    return c;
}
const std::string& text() {
    static const std::string t = write_check_config(list()).value();
    return t;
}

// Baseline for the ratio printed in main: it walks the same text event by event and builds
// nothing, so it is the floor that parse_check_config is measured against.
void BM_BareLibyamlEvents(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_event_t event;
        // Each iteration starts a fresh parser on the same string, so parser setup and teardown
        // fall inside every timed pass.
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(t.data()), t.size());
        std::size_t events = 0;
        for (;;) {
            // A parse failure aborts the whole run, so a pass that stops early can never be timed
            // as a fast baseline.
            if (!yaml_parser_parse(&parser, &event)) std::abort();
            bool end = event.type == YAML_STREAM_END_EVENT;
            // The event type is read before yaml_event_delete, which frees the event's storage;
            // every event is deleted, including the final STREAM_END.
            yaml_event_delete(&event);
            ++events;
            if (end) break;
        }
        yaml_parser_delete(&parser);
        // Keeps the event count observable, so the loop cannot be dropped as unused work.
        benchmark::DoNotOptimize(events);
    }
    // Throughput is iterations times the text size, which lets the bytes-per-second column be
    // compared directly with BM_ParseCheckConfig.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_BareLibyamlEvents)->Unit(benchmark::kMillisecond);

void BM_ParseCheckConfig(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        auto r = parse_check_config(t);
        // A size other than 10,000 means the parse lost items; aborting keeps a short, fast result
        // from passing as a valid timing.
        if (!r || r->checks.size() != 10000) std::abort();
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ParseCheckConfig)->Unit(benchmark::kMillisecond);

void BM_WriteCheckConfig(benchmark::State& state) {
    const CheckConfig& c = list();
    for (auto _ : state) {
        auto w = write_check_config(c);
        if (!w) std::abort();
        benchmark::DoNotOptimize(w);
    }
    // Bytes are counted from the cached text() rather than from w, so this figure uses the same
    // byte count as the two parse benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_WriteCheckConfig)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of each benchmark, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Only RT_Iteration runs are stored, so aggregate rows such as means from repetitions never
    // overwrite a time; a later run with the same name replaces an earlier one. The runs are then
    // passed on unchanged, so the console output stays as usual.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Calling list() and text() here builds the list and its YAML before any benchmark starts, so
    // that one-time cost stays out of every timing.
    std::printf("check list: %zu items, %zu bytes of YAML\n", list().checks.size(), text().size());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto bare = reporter.times.find("BM_BareLibyamlEvents");
    auto parse = reporter.times.find("BM_ParseCheckConfig");
    // The ratio is printed only when both benchmarks ran, since a filter may exclude either, and
    // only when the baseline time is positive, to avoid dividing by zero.
    if (bare != reporter.times.end() && parse != reporter.times.end() && bare->second > 0)
        std::printf("parse_check_config / bare libyaml event pass: %.2f (target <= 2.0)\n",
                    parse->second / bare->second);
    benchmark::Shutdown();
    return 0;
}
