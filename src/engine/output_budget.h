#pragma once
// The text a scan keeps of its results, bounded as a whole.
//
// Every result of a scan is stored, sent to the page twice (its "done" event and the scan's reply)
// and written into the report. Each program's output is already cut at 1 MiB per stream, but a
// long check list of such programs would still add up to gigabytes. So a scan keeps at most
// kScanOutputLimit bytes of message and details text in all: a text that no longer fits keeps what
// is left of the allowance, at least its first kOutputExcerptBytes, followed by a line with
// scan_output_cut_text(). A text of at most kOutputExcerptBytes is always kept whole, so ordinary
// results never change, however long the scan.
#include <cstddef>
#include <string>

#include "engine/check_result.h"

namespace orvane {

inline constexpr std::size_t kScanOutputLimit = std::size_t{8} << 20;
inline constexpr std::size_t kOutputExcerptBytes = 512;

// "（本次检测的输出总量超过 N 字节，其余部分已舍弃）": follows a text cut at the scan's ceiling.
std::string scan_output_cut_text(std::size_t limit);

class ScanOutputBudget {
public:
    explicit ScanOutputBudget(std::size_t limit = kScanOutputLimit, std::size_t excerpt = kOutputExcerptBytes)
        : limit_(limit), left_(limit), excerpt_(excerpt) {}

    // Bounds the result's message and then its details, in place, and counts what they keep.
    void bound(CheckResult& result);

    // Bytes of the allowance not yet taken.
    std::size_t left() const { return left_; }

private:
    void bound(std::string& text);

    std::size_t limit_;
    std::size_t left_;
    std::size_t excerpt_;
};

}  // namespace orvane
