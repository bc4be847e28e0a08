/*
 * Derives a 16-hex-digit machine identity from the computer and user names by hashing them with a
 * fixed zero key, so the same names always give the same digest.
 */
#include "online/machine_identity.h"

#include <cstdio>
#include <optional>

#include "util/siphash.h"
#include "util/utf8.h"

namespace orvane {

namespace {

std::string name_or_unknown(const std::optional<std::string>& set, const std::optional<std::string>& stand_in) {
    if (set) return is_valid_utf8(*set) ? *set : "unknown";
    if (stand_in && is_valid_utf8(*stand_in)) return *stand_in;
    return "unknown";
}

}  // namespace

std::string machine_identity_of(std::string_view computer, std::string_view user) {
    std::string m;
    m.reserve(computer.size() + user.size() + 2);
    m += computer;
    m += '|';
    m += user;
    m += '\xFF';
    std::uint64_t h = siphash13(0, 0, m);
    char hex[17];
    // The 17-byte buffer holds the 16 zero-padded digits plus snprintf's terminating NUL.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string(hex, 16);
}

std::string machine_identity(const Environment& env) {
    std::string a = name_or_unknown(env.get("COMPUTERNAME"), env.host_name());
    std::string b = name_or_unknown(env.get("USERNAME"), env.login_name());
    return machine_identity_of(a, b);
}

}  // namespace orvane
