#pragma once
// The map from an item's `type` text to the checker of its kind.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/checker.h"

namespace orvane {

// The eight kinds, in the order in which they are registered.
inline constexpr std::array<std::string_view, 8> kCheckKinds = {
    "directory_exists", "process_running", "wmi_query",     "command_output",
    "ping",             "file_version",    "registry_read", "keyboard_state",
};

class CheckerRegistry {
public:
    using Entry = std::pair<std::string, std::unique_ptr<Checker>>;

    CheckerRegistry() = default;
    // Registers the entries in order; a kind given twice keeps its last checker.
    explicit CheckerRegistry(std::vector<Entry> entries);

    void add(std::string type, std::unique_ptr<Checker> checker);

    // The checker of exactly this text (case-sensitive, no trimming), or null.
    const Checker* find(std::string_view type) const;

    // The registered kinds in registration order.
    std::vector<std::string> kinds() const;

private:
    std::vector<Entry> entries_;
};

// How to make the checker of one kind; called once per registry.
struct CheckerKind {
    std::string type;
    std::function<std::unique_ptr<Checker>()> make;
};

// A new registry with one checker per kind, in the order given. The program passes the eight
// kinds of kCheckKinds; wiring a kind is one entry of that list.
CheckerRegistry build_checker_registry(const std::vector<CheckerKind>& kinds);

}  // namespace orvane
