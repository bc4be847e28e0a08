/*
 * Supplies the Linux Environment: variables through getenv, the host name through gethostname, and
 * the login name through getlogin_r, with the password entry of the real user id as fallback; an
 * empty name counts as none.
 */
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/environment.h"

namespace orvane {
namespace {

class LinuxEnvironment final : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    }

    std::optional<std::string> host_name() const override {
        char buf[HOST_NAME_MAX + 1] = {};
        // One byte is withheld from gethostname so the zeroed last byte always terminates a
        // truncated name.
        if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
        return std::string(buf);
    }

    std::optional<std::string> login_name() const override {
        char buf[LOGIN_NAME_MAX + 1] = {};
        if (::getlogin_r(buf, sizeof buf) == 0 && buf[0] != '\0') return std::string(buf);
        struct passwd pw {};
        struct passwd* found = nullptr;
        // A password entry whose strings exceed this 16 KiB store fails and gives nothing.
        std::vector<char> store(16384);
        if (::getpwuid_r(::getuid(), &pw, store.data(), store.size(), &found) == 0 && found &&
            found->pw_name && found->pw_name[0] != '\0')
            return std::string(found->pw_name);
        return std::nullopt;
    }
};

}  // namespace

const Environment& system_environment() {
    static const LinuxEnvironment instance;
    return instance;
}

}  // namespace orvane
