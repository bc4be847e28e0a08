// The local wall clock on Windows.
#include <chrono>
#include <ctime>

#include "platform/clock.h"
#include "platform/os_file.h"

namespace orvane {
namespace {

class Win32Clock final : public Clock {
public:
    std::tm local_now() const override {
        return os::local_time(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    }
};

}  // namespace

const Clock& system_clock() {
    static const Win32Clock instance;
    return instance;
}

}  // namespace orvane
