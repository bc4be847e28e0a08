// Elevation on Linux: root is elevated; pkexec is the elevation prompt.
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/elevation.h"

extern char** environ;

namespace orvane {
namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";

class LinuxElevation final : public Elevation {
public:
    std::optional<bool> is_elevated() const override { return geteuid() == 0; }

    bool can_relaunch() const override { return access(kPkexec, X_OK) == 0; }

    void relaunch(const std::filesystem::path& exe) const override {
        auto args = pkexec_relaunch_command(exe, std::getenv("DISPLAY"), std::getenv("XAUTHORITY"));
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // The outcome is not examined: a refused prompt ends like an accepted one.
        (void)posix_spawn(&pid, kPkexec, nullptr, nullptr, argv.data(), environ);
    }

    // pkexec starts the program as root or not at all: a relaunched process is always elevated.
    bool is_own_relaunch() const override { return false; }
};

}  // namespace

const Elevation& system_elevation() {
    static const LinuxElevation instance;
    return instance;
}

}  // namespace orvane
