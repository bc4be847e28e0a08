#pragma once
// The proxy that the user's own settings name for a request, on a system that keeps such settings
// (the Internet settings on Windows; none on Linux, where the environment is the only source).
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// For a request to `url` (scheme and host given apart): none to leave the choice to the HTTP
// library (the environment's proxy, or directly), "" to go directly, else the proxy with its
// scheme ("http://host:port"). See online/proxy_choice.h for the rules.
std::optional<std::string> system_proxy_for(const std::string& url, std::string_view scheme, std::string_view host);

}  // namespace orvane
