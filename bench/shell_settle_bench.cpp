// What the shell's core costs to settle many answers of program commands, against the same number of
// events through the same queue (which the core hands on and forgets), in the same run:
//
// 1. One drain of N answered calls, each then held until the page confirms it, against one drain of
//    N events for one listener.
// 2. One page change with N answers queued for the page that went (each held for the next page),
//    against one with N events queued (dropped).
// 3. The reload address with N calls owed by the page that went, the commit of that address, and the
//    next page's adoption of every call it names: with 60,000 calls against 20,000. The address names
//    only the most recent ShellCore::kMaxNamedCalls (16) and the reload drops the others, so what
//    grows with N is the reload's sorting and dropping of the owed calls; the adoptions are 16 at
//    either N. After each reload, outside the timing, the slow calls are answered and the bench
//    checks that the address named the 16 most recent and that each answer came to the page as the
//    answer of its adopting call: a reload whose adoptions were ignored fails the bench rather than
//    timing nothing.
//
// N is 20,000 and 60,000: a cost that grows faster than the calls shows as a ratio that grows with
// N. Prints each ratio; the target is at most about 2 for 1 and about 3 for 2 at either N (a page
// change that drops N events only frees them; with answers each answer's call goes too), and about 3
// (the cost of a call not growing with their number) for 3. Ends with an error when a check failed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/core.h"

namespace {

using json = nlohmann::ordered_json;

// A window that keeps nothing: the page is a sink.
struct SinkShell : orvane::ShellCore {
    using ShellCore::ShellCore;
    std::size_t bytes = 0;
    bool keep = false;  // keep what the page is handed in `kept` (for a check, outside the timing)
    std::string kept;
    bool schedule_drain(std::chrono::milliseconds) override { return true; }
    bool run_page_script(const std::string& script) override {
        bytes += script.size();
        if (keep) kept += script;
        return true;
    }
    void message_box(std::uint64_t, const orvane::MessageBoxArgs&) override {}
    void file_dialog(std::uint64_t, bool, const std::string&) override {}
    void message(const json& m) { on_message(m.dump(), true); }
};

// "quick" answers at once; "slow" when the bench says.
struct Core {
    std::vector<orvane::Responder> waiting;
    // The reload's step: the page ids the address named, and the ids of the calls adopting them.
    std::vector<std::uint64_t> named, adopting;
    std::unique_ptr<SinkShell> shell;
    Core() {
        orvane::ShellSetup setup;
        setup.state = std::make_unique<orvane::AppState>(orvane::fallback_check_config());
        setup.handler = [this](orvane::CommandHost&, std::string_view name, const orvane::Responder& respond) {
            if (name == "quick") {
                respond(orvane::CommandReply(json("a quick answer of some length")));
                return true;
            }
            if (name == "slow") {
                waiting.push_back(respond);
                return true;
            }
            return false;
        };
        shell = std::make_unique<SinkShell>(std::move(setup), orvane::generate_context(orvane::embedded_assets()));
        shell->page_changed("index.html");
    }
    void calls(std::size_t n, const char* cmd) {
        for (std::size_t i = 0; i < n; ++i) {
            shell->message({{"id", 1000 + i}, {"cmd", cmd}, {"args", json::object()}});
        }
    }
    void events(std::size_t n) {
        shell->message({{"id", 1}, {"cmd", "plugin:event|listen"},
                        {"args", {{"event", "tick"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}}});
        shell->drain();
        for (std::size_t i = 0; i < n; ++i) shell->emit("tick", json("a quick answer of some length"));
    }
};

// Times `step` on a core that `prepare` made ready, a new one each iteration. `check` then looks at
// the core, outside the timing: an error it gives ends the benchmark with that error.
template <class Prepare, class Step, class Check>
void timed(benchmark::State& state, Prepare prepare, Step step, Check check) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<Core>();
        prepare(*c, n);
        state.ResumeTiming();
        step(*c);
        state.PauseTiming();
        const std::string error = check(*c, n);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        c.reset();
        state.ResumeTiming();
    }
}
template <class Prepare, class Step>
void timed(benchmark::State& state, Prepare prepare, Step step) {
    timed(state, prepare, step, [](Core&, std::size_t) { return std::string(); });
}

void events(Core& c, std::size_t n) { c.events(n); }
void answered(Core& c, std::size_t n) { c.calls(n, "quick"); }
void drain(Core& c) { c.shell->drain(); }
void page_change(Core& c) { c.shell->page_changed("index.html"); }

void BM_DrainEvents(benchmark::State& state) { timed(state, events, drain); }
void BM_DrainAnswers(benchmark::State& state) { timed(state, answered, drain); }
void BM_PageChangeEvents(benchmark::State& state) { timed(state, events, page_change); }
void BM_PageChangeAnswers(benchmark::State& state) { timed(state, answered, page_change); }

// The reload, the commit of its address and the next page's adoption of every call it names.
void reload_and_adopt(Core& c) {
    const std::string address = c.shell->reload_address("index.html");
    c.shell->page_changed(address);
    const auto from = address.find("doc=") + 4;
    const std::string doc = address.substr(from, address.find('&', from) - from);
    std::uint64_t id = 1;
    for (auto at = address.find("slow="); at != std::string::npos; at = address.find("slow=", at + 1)) {
        const std::uint64_t named = std::stoull(address.substr(at + 5));
        c.shell->message({{"id", id}, {"adopt", named}, {"doc", doc}});
        c.named.push_back(named);
        c.adopting.push_back(id++);
    }
}

// The address named the most recent calls, as many as it may, and every one of them was adopted:
// answered now, each comes to the page as the answer of its adopting call.
std::string every_named_call_adopted(Core& c, std::size_t n) {
    const std::size_t expected = std::min(n, orvane::ShellCore::kMaxNamedCalls);
    if (c.named.size() != expected) {
        return "the address named " + std::to_string(c.named.size()) + " calls, not " + std::to_string(expected);
    }
    for (std::size_t i = 0; i < expected; ++i) {
        if (c.named[i] != 1000 + n - expected + i) return "the address did not name the most recent calls";
    }
    c.shell->keep = true;
    for (const auto& respond : c.waiting) respond(orvane::CommandReply(json("a slow answer")));
    c.shell->drain();
    std::size_t adopted = 0;
    for (std::uint64_t id : c.adopting) {
        if (c.shell->kept.find("[1," + std::to_string(id) + ",true,\"a slow answer\"]") != std::string::npos) {
            ++adopted;
        }
    }
    if (adopted != expected) {
        return std::to_string(adopted) + " of the " + std::to_string(expected) + " calls named were adopted";
    }
    return std::string();
}

void BM_ReloadAndAdopt(benchmark::State& state) {
    timed(
        state, [](Core& c, std::size_t n) { c.calls(n, "slow"); }, reload_and_adopt, every_named_call_adopted);
}

constexpr int kCalls[] = {20000, 60000};
void Sizes(benchmark::internal::Benchmark* b) {
    for (int n : kCalls) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->Iterations(5);
}

BENCHMARK(BM_DrainEvents)->Apply(Sizes);
BENCHMARK(BM_DrainAnswers)->Apply(Sizes);
BENCHMARK(BM_PageChangeEvents)->Apply(Sizes);
BENCHMARK(BM_PageChangeAnswers)->Apply(Sizes);
BENCHMARK(BM_ReloadAndAdopt)->Apply(Sizes);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    bool failed = false;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            failed = failed || r.error_occurred;
            if (r.iterations > 0 && !r.error_occurred) {
                seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double of(const std::string& name, int n) const {
        auto it = seconds.find(name + "/" + std::to_string(n) + "/iterations:5");
        return it == seconds.end() ? 0 : it->second;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int n : kCalls) {
        const double drain = reporter.of("BM_DrainEvents", n);
        const double change = reporter.of("BM_PageChangeEvents", n);
        if (drain > 0) {
            std::printf("%d: drain of answers / drain of events = %.2f (target <= about 2)\n", n,
                        reporter.of("BM_DrainAnswers", n) / drain);
        }
        if (change > 0) {
            std::printf("%d: page change with answers / with events = %.2f (target <= about 3)\n", n,
                        reporter.of("BM_PageChangeAnswers", n) / change);
        }
    }
    const double fewer = reporter.of("BM_ReloadAndAdopt", kCalls[0]);
    if (fewer > 0) {
        std::printf("reload and adoption, %d calls owed / %d = %.2f (target about %d)\n", kCalls[1], kCalls[0],
                    reporter.of("BM_ReloadAndAdopt", kCalls[1]) / fewer, kCalls[1] / kCalls[0]);
    }
    benchmark::Shutdown();
    if (reporter.failed) {
        std::fprintf(stderr, "a benchmark did not do its work (see its error above)\n");
        return 1;
    }
    return 0;
}
