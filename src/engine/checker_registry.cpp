/*
 * Keeps checkers as (type, checker) pairs in a vector searched linearly, so kinds() returns
 * registration order. The constructor and build_checker_registry both register through add.
 */
#include "engine/checker_registry.h"

namespace orvane {

CheckerRegistry::CheckerRegistry(std::vector<Entry> entries) {
    for (auto& e : entries) add(std::move(e.first), std::move(e.second));
}

void CheckerRegistry::add(std::string type, std::unique_ptr<Checker> checker) {
    for (auto& e : entries_) {
        if (e.first == type) {
            // A repeated type keeps its first position; the previous checker is destroyed here.
            e.second = std::move(checker);
            return;
        }
    }
    entries_.emplace_back(std::move(type), std::move(checker));
}

const Checker* CheckerRegistry::find(std::string_view type) const {
    for (const auto& e : entries_) {
        if (e.first == type) return e.second.get();
    }
    return nullptr;
}

std::vector<std::string> CheckerRegistry::kinds() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

CheckerRegistry build_checker_registry(const std::vector<CheckerKind>& kinds) {
    CheckerRegistry registry;
    for (const auto& k : kinds) registry.add(k.type, k.make());
    return registry;
}

}  // namespace orvane
