#pragma once
// The text a scan keeps of its results, bounded as a whole.
//
// Every result of a scan is stored, sent to the page twice (its "done" event and the scan's reply)
// and written into the report, and its item's name goes to the page once more in the "scanning"
// event. Each program's output is already cut at 1 MiB per stream, but a long check list of such
// programs, or of long configured texts (one YAML anchor repeats a text on every item at two bytes
// an item), would still add up to gigabytes. So a scan keeps at most kScanOutputLimit bytes of
// text in all: every text a result carries (id, category, name, severity, message, details), each
// counted at what it costs once written: the larger of its report form and its page form
// (written_size), which can be six times its own bytes (a double quote in the report, a control or
// non-ASCII character in the page's JSON).
//
// Past the ceiling, a text whose written size is more than kKeptPastCeiling is replaced by
// kOutputDroppedText (which costs less than that once written, whatever the text's own bytes), so
// that each item there costs little more than an item with one-byte texts.
//
// Message and details, made as the item runs: the first that no longer fits keeps what is left of
// the allowance, followed by a line with scan_output_cut_text(), unless it is too short to take
// the note (the note then goes with the first later text long enough for it).
//
// The texts an item gives its result (id, category, name, severity) are known before the scan and
// stand for the item wherever it shows: the page keeps one progress row per name, the page and the
// report group the results by category. So equal texts are bounded alike throughout a scan. A text
// of at most kKeptPastCeiling written bytes is always kept whole, and counted at each item while the
// allowance lasts. A longer one is decided once, when its first item is reached, for all the items
// of the check list that carry it: kept whole when all those copies fit in what is left of the
// allowance (which they then take), replaced by kOutputDroppedText on every item otherwise (the
// allowance is then left for the texts after it). Different long texts dropped this way become the
// same text, so their results share one category group or one progress row.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/check_config.h"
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

// The texts a result copies from its item, as the scan sends and writes them.
struct ItemTexts {
    std::string id;
    std::string category;
    std::string name;
    std::string severity;

    // Puts these texts in place of the result's own copies.
    void give_to(CheckResult& result) &&;
};

class ScanOutputBudget {
public:
    // A budget for a scan of `checks`, which must outlive it.
    explicit ScanOutputBudget(const std::vector<CheckItemConfig>& checks, std::size_t limit = kScanOutputLimit);
    ScanOutputBudget(const std::vector<CheckItemConfig>&&, std::size_t = kScanOutputLimit) = delete;
    // A budget for results alone (no item texts).
    explicit ScanOutputBudget(std::size_t limit = kScanOutputLimit);

    // The id, category, name and severity of checks[index], bounded and counted. Called once per
    // item, in scan order, before the item runs: its "scanning" event already carries the name.
    ItemTexts bound_item(std::size_t index);

    // Bounds the result's message and then its details, in place, and counts what they keep.
    void bound(CheckResult& result);

    // Written bytes of the allowance not yet taken.
    std::size_t left() const { return left_; }

private:
    // A text longer than kKeptPastCeiling once written, carried by `items` item texts of the list.
    struct Repeated {
        std::size_t items = 0;
        bool decided = false;
        bool kept = false;
    };

    std::string item_text(const std::string& text);
    void bound(std::string& text);

    const std::vector<CheckItemConfig>& checks_;
    std::unordered_map<std::string_view, Repeated> repeated_;  // keys view the texts of checks_
    std::size_t limit_;
    std::size_t left_;
    bool noted_ = false;  // the ceiling's note stands after a cut text
};

}  // namespace orvane
