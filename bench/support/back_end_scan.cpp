/*
 * Times the back end's scan in a freshly forked child. The child runs the scan on a new thread,
 * serialises its events and its reply as the shell's JSON, and sends the elapsed seconds back over
 * a pipe. The parent aborts unless it reads them and the child exits with 0.
 */
#include "back_end_scan.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "checkers/system_checkers.h"
#include "engine/checker_registry.h"
#include "engine/events.h"
#include "engine/results_store.h"
#include "engine/scan.h"
#include "platform/clock.h"

namespace orvane::bench {

namespace {

struct SerialisingSink : EventSink {
    std::size_t bytes = 0;
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        bytes += event.size() + shell_json(payload).size();
    }
};

}  // namespace

// ensure_ascii is on, and invalid UTF-8 is replaced instead of making dump throw.
std::string shell_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

double back_end_scan_seconds(const CheckConfig& config, const std::filesystem::path& report_dir) {
    const auto registry = build_checker_registry(system_checker_kinds());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        double s = -1;
        std::thread([&] {
            ResultsStore store;
            SerialisingSink sink;
            const auto start = std::chrono::steady_clock::now();
            auto results = run_scan(config, registry, store, &sink, {}, report_dir, system_clock());
            if (!results) return;
            const std::string reply = shell_json(to_json(*results));
            benchmark::DoNotOptimize(reply.data());
            s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }).join();
        // A failed scan leaves -1, which gives exit status 1, as does a short write. _exit skips
        // the exit handlers and static destructors copied from the parent by fork.
        _exit(write(fds[1], &s, sizeof s) == sizeof s && s >= 0 ? 0 : 1);
    }
    close(fds[1]);
    double s = -1;
    const bool got = read(fds[0], &s, sizeof s) == sizeof s;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return s;
}

}  // namespace orvane::bench
