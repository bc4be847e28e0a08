#pragma once
// Waiting, behind an interface so that tests take no real time.
#include <chrono>

namespace orvane {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

// Blocks the calling thread for the duration.
const Sleeper& system_sleeper();

}  // namespace orvane
