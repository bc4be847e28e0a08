#include "engine/output_budget.h"

#include <utility>

#include "util/utf8.h"

namespace orvane {

namespace {

// One character (or one byte that starts no valid UTF-8 sequence) in its two written forms.
struct CharSize {
    std::size_t bytes;
    std::size_t report;
    std::size_t page;
};

CharSize char_size(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        switch (c) {
            case '&': return {1, 5, 1};                        // &amp;
            case '<': case '>': return {1, 4, 1};              // &lt; &gt;
            case '"': return {1, 6, 2};                        // &quot; \"
            case '\\': return {1, 1, 2};                       // written as is, \\ in JSON
            case '\t': case '\n': case '\r': return {1, 1, 2};  // \t \n \r
            case '\b': case '\f': return {1, 4, 2};            // \x08 \b
            default: break;
        }
        if (c < 0x20 || c == 0x7F) return {1, 4, 6};  // \x01 \u0001
        return {1, 1, 1};
    }
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return {1, 1, 6};  // written as is; the page gets U+FFFD
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return {2, 6, 6};  // C1: \u0085
    return {n, n, n == 4 ? std::size_t{12} : std::size_t{6}};
}

// The longest start of `text`, cut between characters, whose larger written form is at most `room`.
std::size_t prefix_within(std::string_view text, std::size_t room) {
    std::size_t report = 0, page = 0;
    for (std::size_t i = 0; i < text.size();) {
        const CharSize c = char_size(text, i);
        report += c.report;
        page += c.page;
        if (report > room || page > room) return i;
        i += c.bytes;
    }
    return text.size();
}

// Whether a text costs more than kKeptPastCeiling once written; reads no further than that.
bool costs_more_than_kept(std::string_view text) {
    return text.size() > kKeptPastCeiling || prefix_within(text, kKeptPastCeiling) < text.size();
}

const std::vector<CheckItemConfig> kNoChecks;

// A replacement that is no longer than the text it replaces, in bytes or once written.
bool no_longer(std::string_view cut, std::string_view text, const WrittenSize& text_size) {
    return cut.size() <= text.size() && written_size(cut).larger() <= text_size.larger();
}

void replace(std::string& text, std::string_view by) {
    text.assign(by);
    text.shrink_to_fit();  // the dropped part's memory goes now, not with the result
}

}  // namespace

std::string scan_output_cut_text(std::size_t limit) {
    return "（本次检测的输出总量超过 " + std::to_string(limit) + " 字节，其余部分已舍弃）";
}

WrittenSize written_size(std::string_view text) {
    WrittenSize size;
    for (std::size_t i = 0; i < text.size();) {
        const CharSize c = char_size(text, i);
        size.report += c.report;
        size.page += c.page;
        i += c.bytes;
    }
    return size;
}

void ItemTexts::give_to(CheckResult& result) && {
    // Swapped, not assigned: a short text assigned to a long one would keep the long one's memory.
    result.id.swap(id);
    result.category.swap(category);
    result.name.swap(name);
    result.severity.swap(severity);
}

ScanOutputBudget::ScanOutputBudget(const std::vector<CheckItemConfig>& checks, std::size_t limit)
    : checks_(checks), limit_(limit), left_(limit) {
    for (const auto& item : checks_) {
        for (const std::string* text : {&item.id, &item.category, &item.name, &item.severity}) {
            if (costs_more_than_kept(*text)) ++repeated_[*text].items;
        }
    }
}

ScanOutputBudget::ScanOutputBudget(std::size_t limit) : ScanOutputBudget(kNoChecks, limit) {}

ItemTexts ScanOutputBudget::bound_item(std::size_t index) {
    const CheckItemConfig& item = checks_.at(index);
    ItemTexts texts;
    texts.id = item_text(item.id);
    texts.category = item_text(item.category);
    texts.name = item_text(item.name);
    texts.severity = item_text(item.severity);
    return texts;
}

std::string ScanOutputBudget::item_text(const std::string& text) {
    const auto found = repeated_.find(text);
    if (found == repeated_.end()) {
        // Short: kept whole, and counted while the allowance lasts.
        const std::size_t size = written_size(text).larger();
        left_ = size <= left_ ? left_ - size : 0;
        return text;
    }
    Repeated& repeated = found->second;
    if (!repeated.decided) {
        // Every copy in the list, or none: a text stands for its items alike wherever it shows.
        const std::size_t all = repeated.items * written_size(text).larger();
        repeated.decided = true;
        repeated.kept = all <= left_;
        if (repeated.kept) left_ -= all;
    }
    return repeated.kept ? text : std::string(kOutputDroppedText);
}

void ScanOutputBudget::bound(CheckResult& result) {
    bound(result.message);
    if (result.details) bound(*result.details);
}

void ScanOutputBudget::bound(std::string& text) {
    const WrittenSize size = written_size(text);
    if (size.larger() <= left_) {
        left_ -= size.larger();
        return;
    }
    const std::size_t left = left_;
    left_ = 0;
    if (!noted_) {
        // The first text past the ceiling keeps what was left of the allowance beside the note.
        const std::string note = scan_output_cut_text(limit_);
        const std::size_t note_size = written_size("\n" + note).larger();  // with the line break before it
        const std::size_t room = left > note_size ? left - note_size : 0;
        std::string cut = text.substr(0, prefix_within(text, room));
        if (!cut.empty() && cut.back() != '\n') cut += '\n';
        cut += note;
        if (no_longer(cut, text, size)) {
            noted_ = true;
            replace(text, cut);
            return;
        }
    }
    // Past the ceiling, short texts included: the stand-in costs less once written than any text
    // it replaces, though it may have a byte more than a text of a few control characters.
    if (size.larger() > kKeptPastCeiling) {
        replace(text, kOutputDroppedText);
    }
}

}  // namespace orvane
