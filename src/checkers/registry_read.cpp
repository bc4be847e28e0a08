/*
 * Reads one string value from the registry. The prefix of the key path picks the root, and the
 * rest of the path is opened through the injected Registry. The value is queried with a buffer
 * that grows until it fits, and its UTF-16LE bytes are turned into UTF-8. A bad prefix, an open
 * failure or a read failure each give an info result with the system's error text, not an error
 * result.
 */
#include "checkers/registry_read.h"

#include <memory>
#include <optional>
#include <utility>

namespace orvane {
namespace {

// Starting buffer size, in bytes, for the first query; a larger value is queried again with a
// bigger buffer.
constexpr std::size_t kFirstBufferSize = 2048;

struct Prefix {
    std::string_view text;
    RegistryRoot root;
};
// Tried in order, and the first prefix that matches wins. Every prefix ends in a backslash, so the
// path handed to open never starts with one. HKEY_CLASSES_ROOT has no short form here.
constexpr Prefix kPrefixes[] = {
    {"HKEY_LOCAL_MACHINE\\", RegistryRoot::local_machine},
    {"HKLM\\", RegistryRoot::local_machine},
    {"HKEY_CURRENT_USER\\", RegistryRoot::current_user},
    {"HKCU\\", RegistryRoot::current_user},
    {"HKEY_CLASSES_ROOT\\", RegistryRoot::classes_root},
};

// Encodes one code point as 1 to 4 UTF-8 bytes; e.g. U+00E9 gives 0xC3 (0xC0 | 3) then 0xA9 (0x80
// | 0x29).
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The value as text, or the system's error code.
std::variant<std::string, std::uint32_t> read_string(const RegistryKey& key, std::string_view name) {
    std::size_t size = kFirstBufferSize;
    for (;;) {
        auto answer = key.query(name, size);
        if (auto* more = std::get_if<RegistryMoreData>(&answer)) {
            // Grow to what the system asks for; never shrink, so the loop always makes progress.
            size = more->needed > size ? more->needed : size * 2;
            continue;
        }
        if (auto* err = std::get_if<RegistryErrorCode>(&answer)) return err->code;
        const auto& value = std::get<RegistryValue>(answer);
        // Only the three string types are decoded; any other type is reported through
        // kErrorBadFileType, in the same way as a system error code.
        if (value.type != kRegSz && value.type != kRegExpandSz && value.type != kRegMultiSz)
            return kErrorBadFileType;
        return decode_registry_string(value.type, value.data);
    }
}

}  // namespace

std::string decode_registry_string(std::uint32_t type, std::string_view data) {
    std::u16string units;
    units.reserve(data.size() / 2);
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                       (static_cast<unsigned char>(data[i + 1]) << 8));
    while (!units.empty() && units.back() == u'\0') units.pop_back();

    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // A high/low pair becomes one code point; e.g. D83D DE00 gives 0x10000 + (0x3D << 10)
            // + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        } else if (c == 0 && type == kRegMultiSz) {
            c = '\n';
        }
        append_utf8(out, c);
    }
    return out;
}

CheckResult RegistryReadChecker::check(const CheckItemConfig& item) const {
    if (!item.registry_key) return CheckResult::error(item, "缺少 registry_key 参数");
    const std::string& path = *item.registry_key;
    std::string value_name = item.registry_value.value_or("");
    std::string details = path + "\\" + value_name;

    auto failed = [&](const std::string& why) {
        return CheckResult::info(item, "读取注册表: " + why, details);
    };

    const Prefix* prefix = nullptr;
    for (const auto& p : kPrefixes)
        if (path.starts_with(p.text)) {
            prefix = &p;
            break;
        }
    if (!prefix) return failed("注册表路径必须以 HKLM\\ 或 HKCU\\ 开头: " + path);

    // The rest of the path after the prefix, e.g. SOFTWARE\X for HKLM\SOFTWARE\X, is opened under
    // the matched root.
    auto opened = registry_.open(prefix->root, std::string_view(path).substr(prefix->text.size()));
    if (auto* err = std::get_if<RegistryErrorCode>(&opened))
        return failed("打开注册表键失败: " + registry_.error_text(err->code));
    // The key stays open only for this read.
    std::unique_ptr<RegistryKey> key = std::move(std::get<std::unique_ptr<RegistryKey>>(opened));
    auto read = read_string(*key, value_name);
    key.reset();
    if (auto* code = std::get_if<std::uint32_t>(&read))
        return failed("读取注册表值失败: " + registry_.error_text(*code));
    return CheckResult::info(item, "注册表值: " + std::get<std::string>(read), details);
}

}  // namespace orvane
