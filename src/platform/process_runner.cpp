/*
 * Builds the ready-to-show texts for a run that reached its time-out or had its output cut off.
 */
#include "platform/process_runner.h"

namespace orvane {

std::string timeout_text(std::chrono::seconds timeout) {
    return "执行超时（" + std::to_string(timeout.count()) + " 秒）";
}

std::string output_cut_text(std::size_t limit) {
    return "（输出超过 " + std::to_string(limit) + " 字节，其余部分已舍弃）";
}

}  // namespace orvane
