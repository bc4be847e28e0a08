#include "engine/output_budget.h"

#include <algorithm>

#include "util/utf8.h"

namespace orvane {

std::string scan_output_cut_text(std::size_t limit) {
    return "（本次检测的输出总量超过 " + std::to_string(limit) + " 字节，其余部分已舍弃）";
}

void ScanOutputBudget::bound(CheckResult& result) {
    bound(result.message);
    if (result.details) bound(*result.details);
}

void ScanOutputBudget::bound(std::string& text) {
    const std::size_t keep = std::max(left_, excerpt_);
    if (text.size() > keep) {
        text.resize(utf8_cut_before(text, keep));
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += scan_output_cut_text(limit_);
        text.shrink_to_fit();  // the cut-off part's memory goes now, not with the result
    }
    left_ -= std::min(left_, text.size());
}

}  // namespace orvane
