#include "platform/system_proxy.h"

namespace orvane {

std::optional<std::string> system_proxy_for(const std::string&, std::string_view, std::string_view) {
    return std::nullopt;
}

}  // namespace orvane
