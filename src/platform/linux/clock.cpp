/*
 * Supplies the Linux Clock: the system time, converted to the local zone with localtime_r, which
 * fills the caller's struct instead of shared storage.
 */
#include <chrono>
#include <ctime>

#include "platform/clock.h"

namespace orvane {
namespace {

class LinuxClock final : public Clock {
public:
    std::tm local_now() const override {
        std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm local{};
        ::localtime_r(&now, &local);
        return local;
    }
};

}  // namespace

const Clock& system_clock() {
    static const LinuxClock instance;
    return instance;
}

}  // namespace orvane
