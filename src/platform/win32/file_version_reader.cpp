// File versions on Windows: the system's own reader, GetFileVersionInfoW + VerQueryValueW.
#include <windows.h>

#include <vector>

#include "platform/file_version_reader.h"
#include "platform/win32/wide.h"

namespace orvane {
namespace {

class Win32FileVersionReader final : public FileVersionReader {
public:
    std::optional<FileVersionWords> read_version(const std::string& path) const override {
        if (path.find('\0') != std::string::npos) return std::nullopt;
        std::wstring wide = to_wide(path);
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
        if (size == 0) return std::nullopt;
        std::vector<unsigned char> block(size);
        if (!GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) return std::nullopt;
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        wchar_t root[] = L"\\";
        if (!VerQueryValueW(block.data(), root, reinterpret_cast<void**>(&fixed), &length) || !fixed ||
            length < sizeof(VS_FIXEDFILEINFO))
            return std::nullopt;
        return FileVersionWords{fixed->dwFileVersionMS, fixed->dwFileVersionLS};
    }
};

}  // namespace

const FileVersionReader& system_file_version_reader() {
    static const Win32FileVersionReader instance;
    return instance;
}

}  // namespace orvane
