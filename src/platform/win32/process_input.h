#pragma once
// The standard input of a program that is given none: the null device, opened inheritable.
#include "platform/win32/handle.h"

namespace orvane {

// Opens `device` (the null device unless a test names another) for reading into `input`; false,
// with `input` empty and GetLastError() set, when it cannot be opened.
bool open_empty_input(Handle& input, const wchar_t* device = L"NUL");

}  // namespace orvane
