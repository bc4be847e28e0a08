// The HTTP client takes the proxy of the user's Internet settings when no environment variable
// names one: a loopback server stands in for the proxy, named in the registry the way the
// Internet options write it (the values ProxyEnable, ProxyServer, ProxyOverride, AutoConfigURL,
// and the binary DefaultConnectionSettings that WinHTTP reads). The settings of the test's user
// are put back afterwards; the tests of this program run alone (they change what every process of
// the user sees).
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "online/http_client.h"
#include "support/scripted_server.h"

namespace orvane {
namespace {

using test::Reply;
using test::ScriptedServer;

const wchar_t* kSettingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t* kConnectionsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

struct SavedValue {
    const wchar_t* key;
    const wchar_t* name;
    std::optional<std::vector<BYTE>> bytes;
    DWORD type = 0;
};

std::optional<std::vector<BYTE>> read_value(const wchar_t* key, const wchar_t* name, DWORD& type) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> bytes(size);
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &type, bytes.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

void write_value(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(h, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(h);
}

void delete_value(const wchar_t* key, const wchar_t* name) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return;
    RegDeleteValueW(h, name);
    RegCloseKey(h);
}

void write_text(const wchar_t* name, const std::string& text) {
    std::wstring wide(text.begin(), text.end());
    write_value(kSettingsKey, name, REG_SZ, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

class Win32SystemProxy : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto [key, name] : {std::pair{kSettingsKey, L"ProxyEnable"}, std::pair{kSettingsKey, L"ProxyServer"},
                                 std::pair{kSettingsKey, L"ProxyOverride"}, std::pair{kSettingsKey, L"AutoConfigURL"},
                                 std::pair{kConnectionsKey, L"DefaultConnectionSettings"}}) {
            SavedValue v{key, name, std::nullopt, 0};
            v.bytes = read_value(key, name, v.type);
            saved_.push_back(std::move(v));
        }
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
            SetEnvironmentVariableA(name, nullptr);
    }
    void TearDown() override {
        for (const auto& v : saved_) {
            if (v.bytes) write_value(v.key, v.name, v.type, v.bytes->data(), static_cast<DWORD>(v.bytes->size()));
            else delete_value(v.key, v.name);
        }
        SetEnvironmentVariableA("http_proxy", nullptr);
    }

    // The user's settings as the Internet options write them: a proxy list, a bypass list, a PAC
    // address (each may be empty).
    void set_settings(const std::string& proxy, const std::string& bypass, const std::string& pac = "") {
        DWORD enable = proxy.empty() ? 0 : 1;
        write_value(kSettingsKey, L"ProxyEnable", REG_DWORD, &enable, sizeof enable);
        write_text(L"ProxyServer", proxy);
        write_text(L"ProxyOverride", bypass);
        if (pac.empty()) delete_value(kSettingsKey, L"AutoConfigURL");
        else write_text(L"AutoConfigURL", pac);
        // Version, a counter, the flags (1 directly, 2 a proxy list, 4 a PAC address), then each
        // text as its length and its bytes.
        std::vector<BYTE> blob;
        auto put32 = [&](DWORD v) {
            for (int i = 0; i < 4; ++i) blob.push_back(static_cast<BYTE>(v >> (8 * i)));
        };
        auto put_text = [&](const std::string& s) {
            put32(static_cast<DWORD>(s.size()));
            blob.insert(blob.end(), s.begin(), s.end());
        };
        put32(0x46);
        put32(++counter_);
        put32(1 | (proxy.empty() ? 0 : 2) | (pac.empty() ? 0 : 4));
        put_text(proxy);
        put_text(bypass);
        put_text(pac);
        for (int i = 0; i < 8; ++i) put32(0);
        write_value(kConnectionsKey, L"DefaultConnectionSettings", REG_BINARY, blob.data(),
                    static_cast<DWORD>(blob.size()));
    }

    static Result<HttpResponse> get(const std::string& url) {
        auto client = HttpClient::create({10, std::nullopt});
        if (!client) return make_error(client.error());
        return client->get(url);
    }

    std::vector<SavedValue> saved_;
    DWORD counter_ = 100;
};

TEST_F(Win32SystemProxy, TheProxyOfTheInternetSettingsIsTaken) {
    ScriptedServer proxy;
    const std::string address = "http://update.orvane.test/app/latest.json";
    proxy.route(address, Reply::response(200, "", "{\"via\":\"proxy\"}"));
    const std::string proxy_at = "127.0.0.1:" + std::to_string(proxy.port());

    for (const std::string& list : {proxy_at, "https=127.0.0.1:9;http=" + proxy_at}) {
        set_settings(list, "<local>");
        auto r = get(address);
        ASSERT_TRUE(r.ok()) << list << ": " << r.error();
        EXPECT_EQ(r->head.status, 200) << list;
        EXPECT_EQ(r->body, "{\"via\":\"proxy\"}") << list;
    }
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, address);  // the absolute form a proxy is sent

    // Loopback goes directly, also with a proxy set.
    ScriptedServer origin;
    origin.route("/direct", Reply::response(200, "", "direct"));
    auto direct = get(origin.url("/direct"));
    ASSERT_TRUE(direct.ok()) << direct.error();
    EXPECT_EQ(direct->body, "direct");
    EXPECT_EQ(proxy.requests().size(), 2u);

    // A proxy named by the environment wins over the settings.
    ScriptedServer env_proxy;
    env_proxy.route(address, Reply::response(200, "", "env"));
    SetEnvironmentVariableA("http_proxy", env_proxy.url("").c_str());
    auto by_env = get(address);
    SetEnvironmentVariableA("http_proxy", nullptr);
    ASSERT_TRUE(by_env.ok()) << by_env.error();
    EXPECT_EQ(by_env->body, "env");
    EXPECT_EQ(proxy.requests().size(), 2u);

    // A host of the bypass list goes directly: here to a name that does not resolve.
    set_settings(proxy_at, "*.orvane.test");
    EXPECT_FALSE(get(address).ok());
    EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST_F(Win32SystemProxy, APacAddressIsAskedFirst) {
    ScriptedServer proxy;
    const std::string address = "http://update.orvane.test/app/latest.json";
    proxy.route(address, Reply::response(200, "", "pac"));
    ScriptedServer pac_server;
    // (Wine's WinHTTP reads the script to the end of the connection.)
    pac_server.route("/proxy.pac",
                     Reply::response(200, "Content-Type: application/x-ns-proxy-autoconfig\r\nConnection: close",
                                     "function FindProxyForURL(url, host) {\n"
                                     "  if (host == \"update.orvane.test\") return \"PROXY 127.0.0.1:" +
                                         std::to_string(proxy.port()) + "\";\n  return \"DIRECT\";\n}\n")
                         .close());
    // The list names a proxy that is not there: the PAC script's answer is taken instead.
    set_settings("127.0.0.1:9", "", pac_server.url("/proxy.pac"));
    auto r = get(address);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "pac");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, address);
}

}  // namespace
}  // namespace orvane
