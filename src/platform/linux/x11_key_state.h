#pragma once
// The Linux key state: the keyboard of an X display.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/key_state.h"

namespace orvane {

// Asks the X server which keys are down (XQueryKeymap). Each virtual-key code maps to the key
// symbols of the keys Windows reports under it (the generic Shift, Ctrl and Alt codes to the left
// and the right key); a key is down when any key code carrying one of those symbols is down.
// Without a display every key is up; a display that cannot be opened is tried again at most once a
// second.
class X11KeyState final : public KeyState {
public:
    // `display_name` as XOpenDisplay takes it; nothing means $DISPLAY.
    explicit X11KeyState(std::optional<std::string> display_name = std::nullopt);
    ~X11KeyState() override;
    X11KeyState(const X11KeyState&) = delete;
    X11KeyState& operator=(const X11KeyState&) = delete;

    bool is_down(std::uint8_t virtual_key) const override;

private:
    struct Connection;
    bool connect_locked() const;

    std::optional<std::string> display_name_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Connection> connection_;
    mutable std::optional<std::chrono::steady_clock::time_point> last_failed_attempt_;
};

}  // namespace orvane
