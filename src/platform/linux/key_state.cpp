/*
 * Answers KeyState from an X11 server: a Windows virtual-key code becomes one or more X keysyms,
 * and a key counts as down when any pressed keycode maps to one of them. The display connection is
 * opened under the mutex on the first question and kept; Connection's destructor closes it. A
 * failed open is retried at most once a second, and until a connection exists every key counts as
 * up.
 */
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <vector>

#include "platform/linux/x11_key_state.h"

namespace orvane {
namespace {

// Codes not listed give no keysyms, which is_down answers as up without touching the display.
std::vector<KeySym> keysyms_of(std::uint8_t vk) {
    switch (vk) {
        case 0x10: return {XK_Shift_L, XK_Shift_R};
        case 0xA0: return {XK_Shift_L};
        case 0xA1: return {XK_Shift_R};
        case 0x11: return {XK_Control_L, XK_Control_R};
        case 0xA2: return {XK_Control_L};
        case 0xA3: return {XK_Control_R};
        case 0x12: return {XK_Alt_L, XK_Alt_R};
        case 0xA4: return {XK_Alt_L};
        case 0xA5: return {XK_Alt_R};
        case 0x14: return {XK_Caps_Lock};
        case 0x20: return {XK_space};
        case 0x0D: return {XK_Return, XK_KP_Enter};
        case 0x09: return {XK_Tab};
        case 0x2E: return {XK_Delete};
        case 0x08: return {XK_BackSpace};
        default: return {};
    }
}

}  // namespace

struct X11KeyState::Connection {
    Display* display = nullptr;
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

X11KeyState::X11KeyState(std::optional<std::string> display_name)
    : display_name_(std::move(display_name)) {}

X11KeyState::~X11KeyState() = default;

bool X11KeyState::connect_locked() const {
    if (connection_) return true;
    auto now = std::chrono::steady_clock::now();
    // Within a second of a failed open the attempt is skipped, so repeated questions do not each
    // try to connect.
    if (last_failed_attempt_ && now - *last_failed_attempt_ < std::chrono::seconds(1)) return false;
    Display* d = XOpenDisplay(display_name_ ? display_name_->c_str() : nullptr);
    if (!d) {
        last_failed_attempt_ = now;
        return false;
    }
    connection_ = std::make_unique<Connection>();
    connection_->display = d;
    return true;
}

bool X11KeyState::is_down(std::uint8_t virtual_key) const {
    auto wanted = keysyms_of(virtual_key);
    if (wanted.empty()) return false;
    std::lock_guard lock(mutex_);
    if (!connect_locked()) return false;
    Display* d = connection_->display;

    char keys[32] = {};
    XQueryKeymap(d, keys);

    // The key mapping is read each time: it may have changed since the last question.
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(d, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (!map) return false;
    bool down = false;
    for (int code = min_code; code <= max_code && !down; ++code) {
        // XQueryKeymap gives one bit per keycode in 32 bytes: keycode 50 is bit 2 of byte 6.
        if (!(keys[code / 8] & (1 << (code % 8)))) continue;
        // The mapping holds per_code keysyms for each keycode from min_code on, row after row.
        const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
        for (int i = 0; i < per_code && !down; ++i)
            for (KeySym w : wanted)
                if (syms[i] == w) down = true;
    }
    XFree(map);
    return down;
}

const KeyState& system_key_state() {
    static const X11KeyState instance;
    return instance;
}

}  // namespace orvane
