#pragma once
// An owned kernel handle, closed when the owner goes. Both of the system's "no handle" values
// (null, and INVALID_HANDLE_VALUE from CreateFileW) are held as null, so a failed open never
// passes for an open handle.
#include <windows.h>

namespace orvane {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) { reset(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(HANDLE h = nullptr) {
        if (h_) CloseHandle(h_);
        h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace orvane
