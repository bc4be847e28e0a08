#pragma once
// Whether a key of the keyboard is held down right now.
#include <cstdint>

namespace orvane {

class KeyState {
public:
    virtual ~KeyState() = default;
    // `virtual_key` is a Windows virtual-key code (0x10 Shift, 0xA0 left Shift, 0x0D Enter, ...).
    // A key that cannot be asked about counts as up.
    virtual bool is_down(std::uint8_t virtual_key) const = 0;
};

// The real one for this platform.
const KeyState& system_key_state();

}  // namespace orvane
