#include "platform/process_runner.h"

namespace orvane {

std::string timeout_text(std::chrono::seconds timeout) {
    return "执行超时（" + std::to_string(timeout.count()) + " 秒）";
}

}  // namespace orvane
