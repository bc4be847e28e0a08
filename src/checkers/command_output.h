#pragma once
// "command_output": runs a configured command line and tests its output.
#include "engine/checker.h"
#include "platform/ansi_decoder.h"
#include "platform/process_runner.h"

namespace orvane {

class CommandOutputChecker final : public Checker {
public:
    CommandOutputChecker(const ProcessRunner& runner, const AnsiDecoder& decoder)
        : runner_(runner), decoder_(decoder) {}
    CheckResult check(const CheckItemConfig& item) const override;

private:
    const ProcessRunner& runner_;
    const AnsiDecoder& decoder_;
};

}  // namespace orvane
