// The running executable on Windows: GetModuleFileNameW with a buffer that grows until the path fits.
#include <windows.h>

#include <string>

#include "platform/exe_path.h"

namespace orvane {
namespace {

class Win32ExePath final : public ExePath {
public:
    std::optional<std::filesystem::path> executable() const override {
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (n == 0) return std::nullopt;
            // A path that fills the buffer exactly was cut off.
            if (n < buffer.size()) {
                buffer.resize(n);
                return std::filesystem::path(buffer);
            }
            if (buffer.size() >= 32768) return std::nullopt;
            buffer.resize(buffer.size() * 2);
        }
    }
};

}  // namespace

const ExePath& system_exe_path() {
    static const Win32ExePath instance;
    return instance;
}

}  // namespace orvane
