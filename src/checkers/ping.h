#pragma once
// "ping": runs the system's ping program against a host and classifies the answer.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/checker.h"
#include "platform/ansi_decoder.h"
#include "platform/process_runner.h"

namespace orvane {

// How the platform's ping program is asked and how its answer reads.
struct PingStyle {
    std::string count_option;                  // "-n" on Windows, "-c" on Linux
    std::vector<std::string> reply_markers;    // any of them: the host answered
    std::vector<std::string> failure_markers;  // any of them (and no reply): timed out or unreachable
    std::vector<std::string> summary_markers;  // the first line holding one is the summary
    // Output that is not UTF-8 is read through the narrow character set (else with U+FFFD).
    bool decode_narrow_charset = false;
    // The time-out allows this many seconds per echo request (beyond a fixed 10 s): more than the
    // program ever takes for an unanswered one.
    std::int64_t seconds_per_echo = 2;
};

PingStyle windows_ping_style();
PingStyle linux_ping_style();
// The style of the platform the program was built for.
PingStyle host_ping_style();

// 120 s, or 10 s plus the style's allowance per echo request when that is longer.
std::chrono::seconds ping_timeout(std::uint32_t count, const PingStyle& style = host_ping_style());

class PingChecker final : public Checker {
public:
    PingChecker(const ProcessRunner& runner, const AnsiDecoder& decoder,
                PingStyle style = host_ping_style())
        : runner_(runner), decoder_(decoder), style_(std::move(style)) {}
    CheckResult check(const CheckItemConfig& item) const override;

    // The verdict on the answer text of a ping run against `target`.
    CheckResult classify(const CheckItemConfig& item, const std::string& target,
                         const std::string& text) const;

private:
    const ProcessRunner& runner_;
    const AnsiDecoder& decoder_;
    PingStyle style_;
};

}  // namespace orvane
