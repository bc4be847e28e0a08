#pragma once
// The proxy settings of the user, on a system that keeps such settings (the Internet settings on
// Windows; none on Linux, where the environment is the only source). Which proxy a request takes
// is decided from them in online/proxy_choice.h.
#include <optional>
#include <string>

namespace orvane {

// The user's Internet settings.
struct SystemProxySettings {
    std::string auto_config_url;  // a PAC address; empty: none
    // "host:port" for every scheme, or per scheme "http=host:port;https=host:port" (";" or blanks
    // between entries; "socks=host:port" for the schemes not named); empty: none.
    std::string proxy;
    // "*.corp.example;10.*;<local>": hosts reached directly; empty: none.
    std::string bypass;
};

// The answer of a PAC script for one address.
struct PacAnswer {
    bool direct = true;
    std::string proxies;  // when not direct: "host:port; host2:port" (the first is taken)
};

// The settings of the user running us; none where the system keeps none or they cannot be read.
std::optional<SystemProxySettings> system_proxy_settings();

// The answer of the PAC script at `pac_url` (fetched and run by the system) for a request to
// `url`; none when it cannot answer.
std::optional<PacAnswer> system_pac_answer(const std::string& url, const std::string& pac_url);

}  // namespace orvane
