// File versions on Windows: the system's own reader, GetFileVersionInfoW + VerQueryValueW, from
// VERSION.dll of the system folder (loaded at run time: it is no known DLL).
#include <windows.h>

#include <vector>

#include "platform/file_version_reader.h"
#include "platform/win32/system_library.h"
#include "platform/win32/wide.h"

namespace orvane {
namespace {

// Entry points of version.dll, each checked for null before read_version uses any of them.
struct VersionApi {
    decltype(GetFileVersionInfoSizeW)* size = nullptr;
    decltype(GetFileVersionInfoW)* info = nullptr;
    decltype(VerQueryValueW)* query = nullptr;
};

const VersionApi& version_api() {
    // Resolved once, on the first call, and kept for the rest of the process.
    static const VersionApi api{
        system_function<decltype(GetFileVersionInfoSizeW)>(L"version.dll", "GetFileVersionInfoSizeW"),
        system_function<decltype(GetFileVersionInfoW)>(L"version.dll", "GetFileVersionInfoW"),
        system_function<decltype(VerQueryValueW)>(L"version.dll", "VerQueryValueW")};
    return api;
}

class Win32FileVersionReader final : public FileVersionReader {
public:
    std::optional<FileVersionWords> read_version(const std::string& path) const override {
        if (path.find('\0') != std::string::npos) return std::nullopt;
        const VersionApi& api = version_api();
        if (!api.size || !api.info || !api.query) return std::nullopt;
        std::wstring wide = os_path_utf8(path);
        DWORD ignored = 0;
        // The size of the version block; 0 when the file has none or cannot be read.
        DWORD size = api.size(wide.c_str(), &ignored);
        if (size == 0) return std::nullopt;
        std::vector<unsigned char> block(size);
        if (!api.info(wide.c_str(), 0, size, block.data())) return std::nullopt;
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The query for "\\" gives VS_FIXEDFILEINFO. The name is a writable array because
        // VerQueryValueW takes a non-const string.
        wchar_t root[] = L"\\";
        // `fixed` points into `block`, so it is read before `block` goes away; a length shorter
        // than the structure is refused.
        if (!api.query(block.data(), root, reinterpret_cast<void**>(&fixed), &length) || !fixed ||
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
