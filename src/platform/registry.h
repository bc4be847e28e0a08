#pragma once
// Reading values of the Windows registry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace orvane {

enum class RegistryRoot { local_machine, current_user, classes_root };

// Value types as the registry numbers them.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegMultiSz = 7;
// The system's error codes the read itself uses.
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorBadFileType = 222;

// The answer to one query of a value.
struct RegistryValue {
    std::uint32_t type = 0;
    std::string data;  // the stored bytes
};
struct RegistryMoreData {
    std::size_t needed = 0;  // the buffer size the system asks for
};
struct RegistryErrorCode {
    std::uint32_t code = 0;
};
using RegistryQueryAnswer = std::variant<RegistryValue, RegistryMoreData, RegistryErrorCode>;

// An opened key; destroying it closes it.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // Reads the named value (UTF-8; empty for the key's default value) into a buffer of
    // `buffer_size` bytes: the value, or the size needed when the buffer is too small, or the
    // system's error code.
    virtual RegistryQueryAnswer query(std::string_view value_name, std::size_t buffer_size) const = 0;
};

class Registry {
public:
    virtual ~Registry() = default;
    // Opens the sub-key (UTF-8, below the root; empty for the root itself) for reading: the key,
    // or the system's error code.
    virtual std::variant<std::unique_ptr<RegistryKey>, RegistryErrorCode> open(
        RegistryRoot root, std::string_view sub_key) const = 0;
    // The system's description of one of its error codes, "<system text> (os error N)".
    virtual std::string error_text(std::uint32_t code) const = 0;
};

// The real one for this platform.
const Registry& system_registry();

}  // namespace orvane
