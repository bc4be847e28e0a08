#pragma once
// The local wall clock, behind an interface so that time-stamped output can be tested.
#include <ctime>
#include <string>

namespace orvane {

class Clock {
public:
    virtual ~Clock() = default;
    // The current local date and time, in the system's time zone.
    virtual std::tm local_now() const = 0;
};

// The real one for this platform.
const Clock& system_clock();

// The time written with a strftime pattern such as "%Y%m%d_%H%M%S".
std::string format_local_time(const std::tm& time, const char* pattern);

}  // namespace orvane
