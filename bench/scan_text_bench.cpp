// Long texts that grow once written, through the real program's window under Xvfb (the harness
// build of the program, its page and a check list of its own in a scratch directory).
//
// 100,000 "directory_exists" items on a missing path, all with the same `on_fail_message` or the
// same `name` (one YAML anchor, an alias on every other item): 512 double quotes (six bytes each
// in the report), 512 U+0001 (six bytes each in the page's JSON) and 512 bytes of Chinese text (six
// bytes a character in the page's JSON), each against the same list with that text one byte long.
// The message cases name every item apart ("目录 N"); the name cases give every item the message
// "a". Measured: the program's and the web process's peak resident memory (VmHWM), the size of the
// report the scan wrote, and the raw control characters in it. ORVANE_TEXT_ITEMS sets another
// number of items.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness_process.h"

namespace {

namespace fs = std::filesystem;

std::string g_display;
fs::path g_work;

int item_count() {
    const char* s = std::getenv("ORVANE_TEXT_ITEMS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 100'000;
}

// Which text of every item is the long one.
enum class Field { message, name };

struct Case {
    const char* label;
    Field field;
    std::string yaml;  // a double-quoted YAML scalar
};

// `piece` `n` times over, between double quotes.
std::string quoted(const std::string& piece, int n) {
    std::string out = "\"";
    for (int i = 0; i < n; ++i) out += piece;
    out += '"';
    return out;
}

// Each field's cases, its one-byte baseline first.
const std::vector<Case>& cases() {
    static const std::vector<Case> list = [] {
        std::vector<Case> l;
        for (const Field field : {Field::message, Field::name}) {
            l.push_back({"a x 1", field, quoted("a", 1)});
            l.push_back({"\" x 512", field, quoted("\\\"", 512)});
            l.push_back({"U+0001 x 512", field, quoted("\\x01", 512)});
            l.push_back({"Chinese, 512 bytes", field, quoted("检测", 85).insert(511, "!!")});  // 170 characters and two more
        }
        return l;
    }();
    return list;
}

std::string check_list(int items, const Case& c) {
    const bool long_name = c.field == Field::name;
    std::string text = "version: \"bench-text\"\nchecks:\n";
    for (int i = 1; i <= items; ++i) {
        const std::string shared = i == 1 ? (long_name ? "&n " : "&m ") + c.yaml : std::string(long_name ? "*n" : "*m");
        text += "  - id: dir_" + std::to_string(i) + "\n    category: " + (i % 3 ? "VDI" : "本机网络") +
                "\n    name: " + (long_name ? shared : "目录 " + std::to_string(i)) +
                "\n    type: directory_exists\n    severity: warning\n    path: /nonexistent/orvane-bench-text\n"
                "    on_fail_message: " + (long_name ? std::string("a") : shared) + "\n";
    }
    return text;
}

// Raw control characters: C0 other than tab, line feed and carriage return; DEL; C1 in UTF-8.
std::size_t raw_controls(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) ++n;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            ++n;
        }
    }
    return n;
}

struct Run {
    double shown_s = 0, program_peak_mib = 0, web_peak_mib = 0, report_mib = 0;
    std::size_t report_controls = 0;
    bool ran = false;
};
std::vector<Run> g_runs(8);

void BM_TextScan(benchmark::State& state) {
    const auto which = static_cast<std::size_t>(state.range(0));
    const int items = item_count();
    const Case& c = cases()[which];
    state.SetLabel(std::string(c.field == Field::name ? "name " : "message ") + c.label);
    for (auto _ : state) {
        const fs::path dir = g_work / ("list" + std::to_string(which));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(ORVANE_HARNESS, dir / "orvane");
        std::ofstream(dir / "check_config.yaml") << check_list(items, c);
        std::ofstream(dir / "script.js") << orvane::bench::timed_scan_script(items);

        auto program = orvane::bench::start_harness(dir / "orvane", dir / "script.js", g_display, dir);
        Run run;
        const pid_t web = orvane::bench::web_process(program.pid);
        run.shown_s = program.result["value"].get<double>();
        run.program_peak_mib = orvane::bench::status_mib(program.pid, "VmHWM");
        run.web_peak_mib = web > 0 ? orvane::bench::status_mib(web, "VmHWM") : 0;
        orvane::bench::finish_harness(program);
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() != ".html") continue;
            const std::string report = orvane::bench::read_file(entry.path());
            run.report_mib = std::max(run.report_mib, static_cast<double>(report.size()) / (1 << 20));
            run.report_controls += raw_controls(report);
        }
        fs::remove_all(dir);
        run.ran = true;
        state.SetIterationTime(run.shown_s);
        state.counters["program_peak_MiB"] = run.program_peak_mib;
        state.counters["web_peak_MiB"] = run.web_peak_mib;
        state.counters["report_MiB"] = run.report_mib;
        g_runs[which] = run;
    }
}

BENCHMARK(BM_TextScan)->DenseRange(0, 7)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    const bool ran = orvane::bench::run_benchmarks_on_xvfb(argc, argv, g_display, [] {
        g_work = fs::temp_directory_path() / ("orvane-text-bench-" + std::to_string(getpid()));
        fs::create_directories(g_work);
    });
    if (!ran) return 1;
    fs::remove_all(g_work);

    std::printf("scan of %d missing directories, each with the same long failure message or name (one run each):\n",
                item_count());
    std::printf("  %-8s %-20s %14s %18s %12s %15s\n", "text", "content", "program peak", "web process peak", "report",
                "raw controls");
    for (std::size_t i = 0; i < g_runs.size(); ++i) {
        const Run& r = g_runs[i];
        if (!r.ran) continue;
        const Case& c = cases()[i];
        const Run& base = g_runs[i / 4 * 4];  // the same text one byte long
        std::printf("  %-8s %-20s %8.0f MiB %12.0f MiB %8.1f MiB %15zu", c.field == Field::name ? "name" : "message",
                    c.label, r.program_peak_mib, r.web_peak_mib, r.report_mib, r.report_controls);
        if (i % 4 != 0 && base.ran && base.program_peak_mib > 0 && base.web_peak_mib > 0) {
            std::printf("   ratio to a x 1: program %.2f, web process %.2f (targets <= 1.25, report <= 64 MiB)",
                        r.program_peak_mib / base.program_peak_mib, r.web_peak_mib / base.web_peak_mib);
        }
        std::printf("\n");
    }
    return 0;
}
