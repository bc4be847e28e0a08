#include "checkers/regex_search.h"

#include <re2/re2.h>

namespace orvane {

std::optional<std::string> first_match_group1(std::string_view pattern, std::string_view text) {
    RE2::Options options;
    options.set_log_errors(false);
    RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!re.ok() || re.NumberOfCapturingGroups() < 1) return std::nullopt;
    // A text with a non-null start, so that a group that took part can never look unset.
    static const char kEmpty[] = "";
    re2::StringPiece subject(text.empty() ? kEmpty : text.data(), text.size());
    re2::StringPiece groups[2];
    if (!re.Match(subject, 0, subject.size(), RE2::UNANCHORED, groups, 2)) return std::nullopt;
    if (groups[1].data() == nullptr) return std::nullopt;
    return std::string(groups[1].data(), groups[1].size());
}

}  // namespace orvane
