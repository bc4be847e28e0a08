// Registry reads on Windows: RegOpenKeyExW / RegQueryValueExW with UTF-16 names.
#include <windows.h>

#include "platform/registry.h"
#include "platform/win32/wide.h"

namespace orvane {
namespace {

// Maps each root to its predefined key. A value outside the enum falls through to
// HKEY_LOCAL_MACHINE.
HKEY root_key(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::local_machine: return HKEY_LOCAL_MACHINE;
        case RegistryRoot::current_user: return HKEY_CURRENT_USER;
        case RegistryRoot::classes_root: return HKEY_CLASSES_ROOT;
    }
    return HKEY_LOCAL_MACHINE;
}

// Owns one open key and closes it when destroyed. Copying is deleted, so the key cannot be closed
// twice.
class Win32RegistryKey final : public RegistryKey {
public:
    explicit Win32RegistryKey(HKEY key) : key_(key) {}
    ~Win32RegistryKey() override { RegCloseKey(key_); }
    Win32RegistryKey(const Win32RegistryKey&) = delete;
    Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

    RegistryQueryAnswer query(std::string_view value_name, std::size_t buffer_size) const override {
        std::wstring name = to_wide(value_name);
        // The value's bytes as stored: strings stay UTF-16 and REG_EXPAND_SZ is not expanded.
        std::string data(buffer_size, '\0');
        DWORD type = 0;
        // size goes in as the buffer's capacity and comes back as the value's length in bytes.
        // Buffers over 4 GiB are capped because a DWORD cannot hold more.
        DWORD size = static_cast<DWORD>(buffer_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : buffer_size);
        // An empty name reads the key's default, unnamed value.
        LSTATUS s = RegQueryValueExW(key_, value_name.empty() ? nullptr : name.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(data.data()), &size);
        // If the buffer is too small, size holds the bytes needed. For example, a 256-byte buffer
        // for a 300-byte value answers 300, so the caller can ask again with that much.
        if (s == ERROR_MORE_DATA) return RegistryMoreData{size};
        if (s != ERROR_SUCCESS) return RegistryErrorCode{static_cast<std::uint32_t>(s)};
        // Trimmed to the bytes actually stored.
        data.resize(size);
        return RegistryValue{type, std::move(data)};
    }

private:
    HKEY key_;
};

class Win32Registry final : public Registry {
public:
    std::variant<std::unique_ptr<RegistryKey>, RegistryErrorCode> open(RegistryRoot root,
                                                                       std::string_view sub_key) const override {
        HKEY key = nullptr;
        // Opened for reading only.
        LSTATUS s = RegOpenKeyExW(root_key(root), to_wide(sub_key).c_str(), 0, KEY_READ, &key);
        if (s != ERROR_SUCCESS) return RegistryErrorCode{static_cast<std::uint32_t>(s)};
        // The key's ownership passes to the object, which closes it.
        return std::unique_ptr<RegistryKey>(std::make_unique<Win32RegistryKey>(key));
    }

    std::string error_text(std::uint32_t code) const override { return win32_error_text(code); }
};

}  // namespace

const Registry& system_registry() {
    static const Win32Registry instance;
    return instance;
}

}  // namespace orvane
