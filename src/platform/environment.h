#pragma once
// The process environment and the names of this machine and its user.
#include <optional>
#include <string>

namespace orvane {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value as bytes, or nothing when it is not set.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
    // The machine's own host name and the login name of the user running us, where the platform
    // has them beside the environment; nothing otherwise.
    virtual std::optional<std::string> host_name() const = 0;
    virtual std::optional<std::string> login_name() const = 0;
};

// The real one for this platform.
const Environment& system_environment();

}  // namespace orvane
