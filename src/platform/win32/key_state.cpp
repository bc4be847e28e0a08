// Key state on Windows: GetAsyncKeyState, whose high bit says the key is down now.
#include <windows.h>

#include "platform/key_state.h"

namespace orvane {
namespace {

class Win32KeyState final : public KeyState {
public:
    bool is_down(std::uint8_t virtual_key) const override {
        return (static_cast<unsigned short>(GetAsyncKeyState(virtual_key)) & 0x8000u) != 0;
    }
};

}  // namespace

const KeyState& system_key_state() {
    static const Win32KeyState instance;
    return instance;
}

}  // namespace orvane
