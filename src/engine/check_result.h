#pragma once
// The outcome of one check item.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/check_config.h"

namespace orvane {

enum class CheckStatus { pass, fail, error, info };

// "pass", "fail", "error", "info": the word used in JSON, the report and the page.
std::string_view status_word(CheckStatus s);

struct CheckResult {
    std::string id;
    std::string category;
    std::string name;
    std::string severity;
    CheckStatus status = CheckStatus::info;
    std::string message;
    std::optional<std::string> details;

    static CheckResult pass(const CheckItemConfig& item, std::string message);
    static CheckResult fail(const CheckItemConfig& item, std::string message);
    static CheckResult error(const CheckItemConfig& item, std::string message);
    static CheckResult info(const CheckItemConfig& item, std::string message,
                            std::optional<std::string> details);

    // A result of the given status, with the item's four identifying fields copied.
    static CheckResult make(const CheckItemConfig& item, CheckStatus status, std::string message,
                            std::optional<std::string> details);

    bool operator==(const CheckResult&) const = default;
};

// The seven keys in their fixed order; "details" is null when absent.
nlohmann::ordered_json to_json(const CheckResult& r);
nlohmann::ordered_json to_json(const std::vector<CheckResult>& results);

}  // namespace orvane
