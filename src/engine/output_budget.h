#pragma once
// The text a scan keeps of its results, bounded as a whole.
//
// Every result of a scan is stored, sent to the page twice (its "done" event and the scan's reply)
// and written into the report. Each program's output is already cut at 1 MiB per stream, but a
// long check list of such programs, or of long configured messages, would still add up to
// gigabytes. So a scan keeps at most kScanOutputLimit bytes of message and details text in all,
// each text counted at what it costs once written: the larger of its report form and its page
// form (written_size), which can be six times its own bytes (a double quote in the report, a
// control or non-ASCII character in the page's JSON).
//
// The first text that no longer fits keeps what is left of the allowance, followed by a line with
// scan_output_cut_text(). Past the ceiling, a text whose written size is more than kKeptPastCeiling
// is replaced by kOutputDroppedText, so that each item there costs little more than an item with a
// one-byte message. A cut never makes a text longer, in bytes or in what it costs once written: a
// text shorter than its replacement is kept whole (and the ceiling's note then goes with the first
// later text long enough to take it).
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/check_result.h"

namespace orvane {

inline constexpr std::size_t kScanOutputLimit = std::size_t{8} << 20;
// Past the ceiling, a text that costs at most this much once written is still kept whole.
inline constexpr std::size_t kKeptPastCeiling = 64;
// What stands for a text dropped past the ceiling: "（已舍弃）".
inline constexpr std::string_view kOutputDroppedText = "（已舍弃）";

// "（本次检测的输出总量超过 N 字节，其余部分已舍弃）": follows the text cut at the scan's ceiling.
std::string scan_output_cut_text(std::size_t limit);

// The bytes a text takes in each of its written forms.
struct WrittenSize {
    std::size_t report = 0;  // escaped for the HTML report (html_escape)
    std::size_t page = 0;    // inside a JSON string as the shell writes it for the page: ASCII only,
                             // every other character as \uXXXX (two for one beyond U+FFFF)
    std::size_t larger() const { return report > page ? report : page; }
};
WrittenSize written_size(std::string_view text);

class ScanOutputBudget {
public:
    explicit ScanOutputBudget(std::size_t limit = kScanOutputLimit) : limit_(limit), left_(limit) {}

    // Bounds the result's message and then its details, in place, and counts what they keep.
    void bound(CheckResult& result);

    // Written bytes of the allowance not yet taken.
    std::size_t left() const { return left_; }

private:
    void bound(std::string& text);

    std::size_t limit_;
    std::size_t left_;
    bool noted_ = false;  // the ceiling's note stands after a cut text
};

}  // namespace orvane
