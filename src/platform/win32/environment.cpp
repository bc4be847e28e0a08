// The environment on Windows, read as UTF-16 and handed on as UTF-8.
#include <windows.h>

#include "platform/environment.h"
#include "platform/win32/wide.h"

namespace orvane {
namespace {

class Win32Environment final : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override {
        std::wstring wname = to_wide(name);
        // A name with "=" or NUL in it names no variable.
        if (wname.empty() || wname.find(L'=') != std::wstring::npos || wname.find(L'\0') != std::wstring::npos)
            return std::nullopt;
        std::wstring value(256, L'\0');
        for (;;) {
            SetLastError(ERROR_SUCCESS);
            DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
            if (n == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::string();
            }
            if (n < value.size()) {
                value.resize(n);
                return to_utf8(value);
            }
            value.assign(n, L'\0');  // n counts the terminating zero here
        }
    }

    // COMPUTERNAME and USERNAME are the names on Windows; there is nothing beside them.
    std::optional<std::string> host_name() const override { return std::nullopt; }
    std::optional<std::string> login_name() const override { return std::nullopt; }
};

}  // namespace

const Environment& system_environment() {
    static const Win32Environment instance;
    return instance;
}

}  // namespace orvane
