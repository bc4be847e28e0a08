#pragma once
#include <string>

#include "platform/environment.h"

namespace orvane {

// 16 lowercase hex digits: SipHash-1-3 (zero key) of "<computer>|<user>" and a 0xFF terminator.
// The names come from COMPUTERNAME and USERNAME; when one is unset, the platform's host or login
// name stands in where there is one; an unset name without stand-in, or a value that is not
// UTF-8, counts as "unknown".
std::string machine_identity(const Environment& env = system_environment());

// The same digest for two given names.
std::string machine_identity_of(std::string_view computer, std::string_view user);

}  // namespace orvane
