/*
 * Supplies the real Sleeper, a single ThreadSleeper built on first use that blocks the calling
 * thread.
 */
#include "platform/sleeper.h"

#include <thread>

namespace orvane {
namespace {

class ThreadSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::milliseconds duration) const override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

const Sleeper& system_sleeper() {
    static const ThreadSleeper instance;
    return instance;
}

}  // namespace orvane
