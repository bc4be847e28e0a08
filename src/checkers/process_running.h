#pragma once
// "process_running": whether a process of a given name runs, compared case-insensitively.
#include <string>
#include <string_view>

#include "engine/checker.h"
#include "platform/process_list.h"

namespace orvane {

CheckResult check_process_running(const CheckItemConfig& item, const ProcessList& processes);

// Full Unicode lower case of UTF-8 text (language-neutral rules, final sigma included).
std::string unicode_lower(std::string_view utf8);

class ProcessRunningChecker final : public Checker {
public:
    explicit ProcessRunningChecker(const ProcessList& processes) : processes_(processes) {}
    CheckResult check(const CheckItemConfig& item) const override {
        return check_process_running(item, processes_);
    }

private:
    const ProcessList& processes_;
};

}  // namespace orvane
