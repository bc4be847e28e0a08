#pragma once
// One check kind: turns a check item into its result. Checkers hold no state of their own beyond
// the platform interfaces they are given, and may be used from any thread.
#include "config/check_config.h"
#include "engine/check_result.h"

namespace orvane {

class Checker {
public:
    virtual ~Checker() = default;
    // Runs the item to completion on the calling thread. A checker reports every failure as a
    // result; the scan still turns an exception that escapes into an "error" result.
    virtual CheckResult check(const CheckItemConfig& item) const = 0;
};

}  // namespace orvane
