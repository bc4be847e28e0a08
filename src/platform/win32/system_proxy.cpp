// The user's Internet settings on Windows, through WinHTTP (loaded from the system folder at run
// time): the proxy list and bypass list, and a PAC address, whose script WinHTTP runs.
#include <windows.h>
#include <winhttp.h>

#include "platform/system_proxy.h"
#include "platform/win32/system_library.h"
#include "platform/win32/wide.h"

namespace orvane {
namespace {

constexpr const wchar_t* kWinHttp = L"winhttp.dll";
// How long the PAC script may take to fetch, each step.
constexpr int kPacTimeoutMs = 5000;

// WinHTTP allocates these strings, and they are freed here with GlobalFree after conversion, so
// each must pass through here only once. A null pointer gives an empty string.
std::string take_global(LPWSTR text) {
    if (!text) return {};
    std::string out = to_utf8(text);
    GlobalFree(text);
    return out;
}

// The functions used, looked up once.
struct WinHttpApi {
    // Each pointer is null when winhttp.dll or that function cannot be found, so callers check
    // before use.
    decltype(WinHttpGetIEProxyConfigForCurrentUser)* user_config =
        system_function<decltype(WinHttpGetIEProxyConfigForCurrentUser)>(kWinHttp,
                                                                         "WinHttpGetIEProxyConfigForCurrentUser");
    decltype(WinHttpOpen)* open = system_function<decltype(WinHttpOpen)>(kWinHttp, "WinHttpOpen");
    decltype(WinHttpCloseHandle)* close = system_function<decltype(WinHttpCloseHandle)>(kWinHttp, "WinHttpCloseHandle");
    decltype(WinHttpSetTimeouts)* timeouts = system_function<decltype(WinHttpSetTimeouts)>(kWinHttp, "WinHttpSetTimeouts");
    decltype(WinHttpGetProxyForUrl)* for_url =
        system_function<decltype(WinHttpGetProxyForUrl)>(kWinHttp, "WinHttpGetProxyForUrl");
};

// The functions are looked up on the first call only, because each system_library call counts one
// more load.
const WinHttpApi& winhttp() {
    static const WinHttpApi api;
    return api;
}

}  // namespace

// Nullopt when the function is missing or the call fails. Otherwise all three strings are taken
// and freed, empty where unset.
std::optional<SystemProxySettings> system_proxy_settings() {
    auto get = winhttp().user_config;
    if (!get) return std::nullopt;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!get(&config)) return std::nullopt;
    SystemProxySettings settings;
    settings.auto_config_url = take_global(config.lpszAutoConfigUrl);
    settings.proxy = take_global(config.lpszProxy);
    settings.bypass = take_global(config.lpszProxyBypass);
    return settings;
}

std::optional<PacAnswer> system_pac_answer(const std::string& url, const std::string& pac_url) {
    const WinHttpApi& api = winhttp();
    auto open = api.open;
    auto close = api.close;
    auto timeouts = api.timeouts;
    auto for_url = api.for_url;
    if (!open || !close || !timeouts || !for_url) return std::nullopt;
    // The session itself goes direct, so fetching the PAC script does not pass through a proxy.
    HINTERNET session = open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return std::nullopt;
    // Resolve, connect, send and receive each get 5 s, so one fetch can take several of those
    // steps.
    timeouts(session, kPacTimeoutMs, kPacTimeoutMs, kPacTimeoutMs, kPacTimeoutMs);
    std::wstring pac = to_wide(pac_url);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = pac.c_str();
    // The logged-on user's credentials are offered when the PAC server asks for them.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    std::optional<PacAnswer> answer;
    // On failure the answer stays empty, and the session is still closed below.
    if (for_url(session, to_wide(url).c_str(), &options, &info)) {
        PacAnswer a;
        a.proxies = take_global(info.lpszProxy);
        // The bypass list is not used, but it must still be freed.
        take_global(info.lpszProxyBypass);
        // Direct unless WinHTTP named a proxy and gave one. A named-proxy answer with an empty
        // list counts as direct.
        a.direct = info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || a.proxies.empty();
        answer = a;
    }
    close(session);
    return answer;
}

}  // namespace orvane
