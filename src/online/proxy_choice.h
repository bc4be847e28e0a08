#pragma once
// Which proxy a request takes when no environment variable names one: the user's own Internet
// settings (a PAC address, or a proxy list with its bypass list), as the system's browser takes
// them. Pure but for system_proxy_for(): the settings and the PAC script's answer are handed in.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_proxy.h"

namespace orvane {

// Looks up an environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Whether the environment names a proxy for this scheme, as libcurl reads it: "<scheme>_proxy"
// ("HTTPS_PROXY" too, never "HTTP_PROXY"), else "all_proxy" or "ALL_PROXY"; an empty value names
// none.
bool environment_names_proxy(std::string_view scheme, const EnvironmentLookup& env);

// The proxy of a list for the scheme, with its scheme ("http://host:port", "socks4://host:port"):
// the "<scheme>=" entry, else the first entry without "=", else the "socks=" entry; "" when the
// list names none for the scheme.
std::string proxy_for_scheme(std::string_view list, std::string_view scheme);

// Whether the bypass list sends `host` ("example.com", "10.0.0.1", "[::1]") directly: an entry
// matches the host name without regard to case, "*" standing for any text; "<local>" matches
// every name without a dot. Loopback hosts (localhost, 127.*, [::1]) always go directly, unless the
// list holds "<-loopback>".
bool bypasses(std::string_view bypass_list, std::string_view host);

// The proxy for a request to `host` by `scheme`: none when the environment names one or the
// settings name none (libcurl then goes its own way: the environment's proxy, or directly); ""
// to go directly; else the proxy with its scheme. A PAC address is asked first (`pac` is called
// only then); when it cannot answer, the proxy list is used.
std::optional<std::string> choose_proxy(std::string_view scheme, std::string_view host, const EnvironmentLookup& env,
                                        const SystemProxySettings& settings,
                                        const std::function<std::optional<PacAnswer>()>& pac);

// choose_proxy() for a request to `url` (scheme and host given apart) with this process's
// environment and the settings of the user running us (platform/system_proxy.h): none to leave the
// choice to the HTTP library, "" to go directly, else the proxy with its scheme.
std::optional<std::string> system_proxy_for(const std::string& url, std::string_view scheme, std::string_view host);

}  // namespace orvane
