#pragma once
// Starting a program and collecting its output.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace orvane {

struct ProcessRequest {
    // Looked up on the search path when it holds no slash; started directly, never through a shell.
    std::string program;
    std::vector<std::string> args;
    // Bytes written to the program's standard input, which is then closed; without them the
    // program reads an empty standard input.
    std::optional<std::string> stdin_bytes;
    // A program still running after this long is killed together with the processes it started.
    std::chrono::seconds timeout{120};
    // At most this many bytes of each output are kept; the rest is read and dropped, so the
    // program never waits on a full pipe and memory does not grow with what it prints.
    std::size_t output_limit = kOutputLimit;

    static constexpr std::size_t kOutputLimit = std::size_t{1} << 20;
};

struct ProcessOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    // Set when the output went on past `output_limit`: the bytes above are only its beginning.
    bool stdout_cut = false;
    bool stderr_cut = false;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs the program to its end and returns what it wrote (each output up to the request's
    // limit); the exit code is not looked at.
    // The error is a ready-to-show text: the system's description of a failed start
    // ("<system text> (os error N)"), or timeout_text() when the time-out was reached.
    virtual Result<ProcessOutput> run(const ProcessRequest& request) const = 0;
};

// "执行超时（N 秒）": what a run that reached its time-out reports.
std::string timeout_text(std::chrono::seconds timeout);

// "（输出超过 N 字节，其余部分已舍弃）": added to an output the runner cut off at N bytes.
std::string output_cut_text(std::size_t limit);

// The real one for this platform.
const ProcessRunner& system_process_runner();

}  // namespace orvane
