#pragma once
// Whether an access token is elevated (TokenElevation); nothing when the token cannot be asked
// (no query right, or the handle is no token).
#include <windows.h>

#include <optional>

namespace orvane {

std::optional<bool> token_is_elevated(HANDLE token);

}  // namespace orvane
