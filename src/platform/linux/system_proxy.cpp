/*
 * Both lookups return nothing here: no system proxy settings and no PAC answer.
 */
#include "platform/system_proxy.h"

namespace orvane {

std::optional<SystemProxySettings> system_proxy_settings() { return std::nullopt; }

std::optional<PacAnswer> system_pac_answer(const std::string&, const std::string&) { return std::nullopt; }

}  // namespace orvane
