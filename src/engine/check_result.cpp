/*
 * Builds check results from an item's configuration and turns them into JSON. The four factories
 * all go through make. It copies the item's id, category, name and severity and sets the status,
 * message and details; only info passes details through. to_json writes one result as an ordered
 * object, using status_word for the status, and the vector overload maps each result into an array
 * in input order.
 */
#include "engine/check_result.h"

namespace orvane {

std::string_view status_word(CheckStatus s) {
    switch (s) {
        case CheckStatus::pass: return "pass";
        case CheckStatus::fail: return "fail";
        case CheckStatus::error: return "error";
        case CheckStatus::info: return "info";
    }
    // Reached only when s holds none of the four enumerators, such as a value cast from an
    // integer; such a status is written as "info".
    return "info";
}

CheckResult CheckResult::make(const CheckItemConfig& item, CheckStatus status, std::string message,
                              std::optional<std::string> details) {
    CheckResult r;
    r.id = item.id;
    r.category = item.category;
    r.name = item.name;
    r.severity = item.severity;
    r.status = status;
    // Message and details are moved in, so the caller's strings are consumed rather than copied.
    r.message = std::move(message);
    r.details = std::move(details);
    return r;
}

CheckResult CheckResult::pass(const CheckItemConfig& item, std::string message) {
    return make(item, CheckStatus::pass, std::move(message), std::nullopt);
}
CheckResult CheckResult::fail(const CheckItemConfig& item, std::string message) {
    return make(item, CheckStatus::fail, std::move(message), std::nullopt);
}
CheckResult CheckResult::error(const CheckItemConfig& item, std::string message) {
    return make(item, CheckStatus::error, std::move(message), std::nullopt);
}
CheckResult CheckResult::info(const CheckItemConfig& item, std::string message,
                              std::optional<std::string> details) {
    return make(item, CheckStatus::info, std::move(message), std::move(details));
}

nlohmann::ordered_json to_json(const CheckResult& r) {
    nlohmann::ordered_json j;
    j["id"] = r.id;
    j["category"] = r.category;
    j["name"] = r.name;
    j["severity"] = r.severity;
    j["status"] = std::string(status_word(r.status));
    j["message"] = r.message;
    // An absent details becomes JSON null instead of a missing key, so every object has all seven
    // keys; an empty details stays "".
    j["details"] = r.details ? nlohmann::ordered_json(*r.details) : nlohmann::ordered_json(nullptr);
    return j;
}

nlohmann::ordered_json to_json(const std::vector<CheckResult>& results) {
    auto arr = nlohmann::ordered_json::array();
    // An empty vector gives [].
    for (const auto& r : results) arr.push_back(to_json(r));
    return arr;
}

}  // namespace orvane
