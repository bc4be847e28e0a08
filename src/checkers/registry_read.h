#pragma once
// "registry_read": reads one string value from the registry and reports it.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/checker.h"
#include "platform/registry.h"

namespace orvane {

// The text of a string value: UTF-16LE (an odd last byte ignored, an unpaired surrogate as
// U+FFFD) without the NULs at its end; for REG_MULTI_SZ each NUL left inside becomes a line feed.
std::string decode_registry_string(std::uint32_t type, std::string_view data);

class RegistryReadChecker final : public Checker {
public:
    explicit RegistryReadChecker(const Registry& registry) : registry_(registry) {}
    CheckResult check(const CheckItemConfig& item) const override;

private:
    const Registry& registry_;
};

}  // namespace orvane
