// Which proxy a request takes from the user's Internet settings when no environment variable
// names one.
#include <gtest/gtest.h>

#include <map>

#include "online/proxy_choice.h"

namespace orvane {
namespace {

// Absent names give nullopt. A name set to an empty string returns "", which the first test
// expects not to count as naming a proxy.
EnvironmentLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The HTTPS variable counts in either case, and the HTTP one only in lower case. all_proxy counts
// in either case for both schemes, and a scheme-specific variable never serves the other scheme.
TEST(ProxyChoice, TheEnvironmentNamesAProxyAsLibcurlReadsIt) {
    const struct {
        std::map<std::string, std::string> vars;
        const char* scheme;
        bool names;
    } cases[] = {
        {{}, "https", false},
        {{{"https_proxy", "http://p:1"}}, "https", true},
        {{{"HTTPS_PROXY", "http://p:1"}}, "https", true},
        {{{"https_proxy", "http://p:1"}}, "http", false},
        {{{"http_proxy", "http://p:1"}}, "http", true},
        {{{"http_proxy", "http://p:1"}}, "https", false},
        // libcurl never reads HTTP_PROXY in capitals (a CGI program's request header).
        {{{"HTTP_PROXY", "http://p:1"}}, "http", false},
        {{{"all_proxy", "socks5://p:1"}}, "http", true},
        {{{"ALL_PROXY", "socks5://p:1"}}, "https", true},
        {{{"https_proxy", ""}}, "https", false},
        // NO_PROXY alone names no proxy.
        {{{"NO_PROXY", "*"}}, "https", false},
    };
    // The failure message shows the scheme and the first variable of the case.
    for (const auto& c : cases)
        EXPECT_EQ(environment_names_proxy(c.scheme, env_of(c.vars)), c.names)
            << c.scheme << " " << (c.vars.empty() ? "" : c.vars.begin()->first);
}

TEST(ProxyChoice, TheProxyOfAListForAScheme) {
    const struct {
        const char* list;
        const char* scheme;
        const char* proxy;
    } cases[] = {
        {"proxy.corp:8080", "https", "http://proxy.corp:8080"},
        {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
        {"http=web:80;https=secure:443", "https", "http://secure:443"},
        {"http=web:80;https=secure:443", "http", "http://web:80"},
        {"HTTPS=secure:443", "https", "http://secure:443"},
        {"http=web:80 https=secure:443", "https", "http://secure:443"},
        {"http=web:80;ftp=files:21", "https", ""},
        {"ftp=files:21;socks=sock:1080", "https", "socks4://sock:1080"},
        {"socks=sock:1080;https=secure:443", "https", "http://secure:443"},
        {"http://proxy.corp:3128", "https", "http://proxy.corp:3128"},
        {"https=https://tls-proxy:443", "https", "https://tls-proxy:443"},
        {"first:1;second:2", "http", "http://first:1"},
        {"https=", "https", ""},
        {"", "https", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(proxy_for_scheme(c.list, c.scheme), c.proxy) << c.list << " / " << c.scheme;
}

// Patterns match case-insensitively, with "*" standing for any prefix, so "*.example.com" misses
// example.com itself. <local> covers names without a dot, but not bracketed IPv6. Entries split on
// ";", "," or spaces, and their scheme and port are ignored. Loopback goes directly unless
// <-loopback> removes it, and 127.* can add it back.
TEST(ProxyChoice, TheBypassList) {
    const struct {
        const char* list;
        const char* host;
        bool direct;
    } cases[] = {
        {"", "update.example.com", false},
        {"*.example.com", "update.example.com", true},
        {"*.example.com", "example.com", false},
        {"*.EXAMPLE.com", "Update.Example.COM", true},
        {"update.example.com", "update.example.com", true},
        {"10.*;192.168.*", "192.168.1.20", true},
        {"10.*;192.168.*", "172.16.0.1", false},
        {"<local>", "intranet", true},
        {"<local>", "intranet.corp", false},
        {"<local>", "[fe80::1]", false},
        {"a.com; b.com, c.com", "c.com", true},
        {"http://files.corp", "files.corp", true},
        {"files.corp:8080", "files.corp", true},
        {"*", "anything.at.all", true},
        // Loopback goes directly unless the list takes that away.
        {"", "localhost", true},
        {"", "127.0.0.1", true},
        {"", "[::1]", true},
        {"<-loopback>", "127.0.0.1", false},
        {"<-loopback>;127.*", "127.0.0.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(bypasses(c.list, c.host), c.direct) << c.list << " / " << c.host;
}

// choose_proxy returns nullopt to leave the choice to libcurl, "" to go directly, or a proxy URL.
TEST(ProxyChoice, TheDecision) {
    const SystemProxySettings none;
    SystemProxySettings manual;
    manual.proxy = "http=web:80;https=secure:443";
    manual.bypass = "*.corp;<local>";
    SystemProxySettings pac = manual;
    pac.auto_config_url = "http://wpad.corp/proxy.pac";

    // Fails the test if called, proving the PAC script is not consulted on that path.
    auto no_pac = []() -> std::optional<PacAnswer> {
        ADD_FAILURE() << "the PAC script was asked";
        return std::nullopt;
    };
    auto pac_fails = []() -> std::optional<PacAnswer> { return std::nullopt; };
    auto pac_direct = []() -> std::optional<PacAnswer> { return PacAnswer{true, ""}; };
    auto pac_proxy = []() -> std::optional<PacAnswer> { return PacAnswer{false, "pac-proxy:8080; backup:8080"}; };
    const auto empty_env = env_of({});
    const auto proxy_env = env_of({{"https_proxy", "http://env:3128"}});

    using R = std::optional<std::string>;
    // The environment wins: libcurl takes its proxy, and the settings are not looked at.
    EXPECT_EQ(choose_proxy("https", "up.example.com", proxy_env, pac, no_pac), R());
    // No settings: libcurl's own way (directly).
    EXPECT_EQ(choose_proxy("https", "up.example.com", empty_env, none, no_pac), R());
    // The proxy list, per scheme; the bypass list goes directly.
    EXPECT_EQ(choose_proxy("https", "up.example.com", empty_env, manual, no_pac), R("http://secure:443"));
    EXPECT_EQ(choose_proxy("http", "up.example.com", empty_env, manual, no_pac), R("http://web:80"));
    EXPECT_EQ(choose_proxy("https", "files.corp", empty_env, manual, no_pac), R(""));
    EXPECT_EQ(choose_proxy("https", "intranet", empty_env, manual, no_pac), R(""));
    // Loopback bypasses the manual list even though the bypass list does not name it.
    EXPECT_EQ(choose_proxy("https", "127.0.0.1", empty_env, manual, no_pac), R(""));
    // A PAC address is asked first; when it cannot answer, the list stands.
    EXPECT_EQ(choose_proxy("https", "up.example.com", empty_env, pac, pac_proxy), R("http://pac-proxy:8080"));
    EXPECT_EQ(choose_proxy("https", "up.example.com", empty_env, pac, pac_direct), R(""));
    EXPECT_EQ(choose_proxy("https", "up.example.com", empty_env, pac, pac_fails), R("http://secure:443"));
    SystemProxySettings pac_only;
    pac_only.auto_config_url = "http://wpad.corp/proxy.pac";
    // With no list to fall back on, a failed PAC leaves the choice to libcurl, as with no settings
    // at all.
    EXPECT_EQ(choose_proxy("https", "up.example.com", empty_env, pac_only, pac_fails), R());
    // A list that names no proxy for the scheme goes directly.
    SystemProxySettings ftp_only;
    ftp_only.proxy = "ftp=files:21";
    // Unlike no settings, a list that exists but names nothing for https gives an explicit direct
    // connection.
    EXPECT_EQ(choose_proxy("https", "up.example.com", empty_env, ftp_only, no_pac), R(""));
}

}  // namespace
}  // namespace orvane
