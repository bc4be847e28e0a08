/*
 * Decides the proxy for one request from three sources in turn: proxy environment variables, which
 * leave the choice to libcurl; then a PAC answer when the settings hold a PAC address; then the
 * manual proxy list, filtered by its bypass list. Lists are split by entries() and compared with
 * ASCII case folding. proxy_for_scheme turns a list into one proxy URL with a scheme, and bypasses
 * decides whether the host skips the manual list. system_proxy_for binds these to the live
 * environment and the user's settings, reading the settings only when no variable names a proxy.
 */
#include "online/proxy_choice.h"

#include <vector>

#include "platform/environment.h"

namespace orvane {
namespace {

// ASCII only: bytes outside 'A'-'Z' are left as they are, so non-ASCII host bytes must match
// exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The entries of a list separated by ";", "," or blanks.
std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto separator = [](char c) { return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Runs of separators collapse, so "a;;b, c" gives {"a", "b", "c"} and an empty list gives no
    // entries.
    while (i < list.size()) {
        while (i < list.size() && separator(list[i])) ++i;
        std::size_t start = i;
        while (i < list.size() && !separator(list[i])) ++i;
        if (i > start) out.push_back(list.substr(start, i - start));
    }
    return out;
}

// "*" stands for any text; no other wildcard; case does not count.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_loopback(std::string_view host) {
    // "127." is a text prefix, so any 127.x.x.x address counts; "[::1]" must be written exactly in
    // that bracketed form.
    return equal_ignoring_case(host, "localhost") || host.starts_with("127.") || host == "[::1]";
}

// "host:port" with a scheme: given ones are kept, none means http.
std::string with_scheme(std::string_view proxy, std::string_view scheme_if_none) {
    if (proxy.find("://") != std::string_view::npos) return std::string(proxy);
    return std::string(scheme_if_none) + "://" + std::string(proxy);
}

}  // namespace

bool environment_names_proxy(std::string_view scheme, const EnvironmentLookup& env) {
    auto set = [&](const char* name) {
        auto value = env(name);
        // A variable set to an empty value counts as unset.
        return value && !value->empty();
    };
    if (scheme == "http" && set("http_proxy")) return true;
    if (scheme == "https" && (set("https_proxy") || set("HTTPS_PROXY"))) return true;
    // Schemes other than http and https reach only the all_proxy pair.
    return set("all_proxy") || set("ALL_PROXY");
}

std::string proxy_for_scheme(std::string_view list, std::string_view scheme) {
    std::string_view plain, socks;
    for (std::string_view entry : entries(list)) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            if (plain.empty()) plain = entry;
            continue;
        }
        const std::string_view name = entry.substr(0, eq);
        const std::string_view value = entry.substr(eq + 1);
        // An entry such as "https=" with no value is skipped, so later entries can still name the
        // scheme.
        if (value.empty()) continue;
        if (equal_ignoring_case(name, scheme)) return with_scheme(value, "http");
        if (equal_ignoring_case(name, "socks") && socks.empty()) socks = value;
    }
    if (!plain.empty()) return with_scheme(plain, "http");
    if (!socks.empty()) return with_scheme(socks, "socks4");
    return {};
}

bool bypasses(std::string_view bypass_list, std::string_view host) {
    bool loopback_direct = true;
    for (std::string_view entry : entries(bypass_list)) {
        // "<-loopback>" anywhere in the list turns the loopback rule off, though an entry matched
        // earlier has already returned.
        if (equal_ignoring_case(entry, "<-loopback>")) {
            loopback_direct = false;
        } else if (equal_ignoring_case(entry, "<local>")) {
            if (host.find('.') == std::string_view::npos && !host.starts_with("[")) return true;
        } else {
            // A scheme or a port written with the entry does not change what it names.
            if (auto at = entry.find("://"); at != std::string_view::npos) entry.remove_prefix(at + 3);
            if (auto colon = entry.rfind(':'); colon != std::string_view::npos && entry.find(':') == colon &&
                                               !entry.starts_with("["))
                entry = entry.substr(0, colon);
            if (wildcard_match(entry, host)) return true;
        }
    }
    return loopback_direct && is_loopback(host);
}

std::optional<std::string> choose_proxy(std::string_view scheme, std::string_view host, const EnvironmentLookup& env,
                                        const SystemProxySettings& settings,
                                        const std::function<std::optional<PacAnswer>()>& pac) {
    if (environment_names_proxy(scheme, env)) return std::nullopt;
    if (!settings.auto_config_url.empty()) {
        // When the PAC script gives no answer, the manual list below is used instead.
        if (auto answer = pac()) {
            if (answer->direct) return std::string();
            std::string proxy = proxy_for_scheme(answer->proxies, scheme);
            // An answer naming no proxy for this scheme gives "", so the request goes directly.
            return proxy;
        }
    }
    if (settings.proxy.empty()) return std::nullopt;
    // The bypass list applies only to the manual list, never to a PAC answer.
    if (bypasses(settings.bypass, host)) return std::string();
    return proxy_for_scheme(settings.proxy, scheme);
}

std::optional<std::string> system_proxy_for(const std::string& url, std::string_view scheme, std::string_view host) {
    const EnvironmentLookup env = [](const char* name) { return system_environment().get(name); };
    // The settings are not even read when the environment names a proxy.
    if (environment_names_proxy(scheme, env)) return std::nullopt;
    auto settings = system_proxy_settings();
    if (!settings) return std::nullopt;
    // The lambda holds settings by reference; choose_proxy calls it, if at all, before returning,
    // while settings still lives.
    return choose_proxy(scheme, host, env, *settings,
                        [&] { return system_pac_answer(url, settings->auto_config_url); });
}

}  // namespace orvane
