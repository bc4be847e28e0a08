#include <cerrno>

#include "platform/registry.h"
#include "util/os_error.h"

namespace orvane {
namespace {

// This system keeps no registry: every key fails to open.
class NoRegistry final : public Registry {
public:
    std::variant<std::unique_ptr<RegistryKey>, RegistryErrorCode> open(RegistryRoot,
                                                                       std::string_view) const override {
        return RegistryErrorCode{ENOSYS};
    }
    std::string error_text(std::uint32_t code) const override {
        return os_error_text(static_cast<int>(code));
    }
};

}  // namespace

const Registry& system_registry() {
    static const NoRegistry instance;
    return instance;
}

}  // namespace orvane
