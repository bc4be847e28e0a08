/*
 * Reports the running executable's path on Linux by reading the /proc/self/exe link; a failed read
 * or an empty target gives nothing.
 */
#include <system_error>

#include "platform/exe_path.h"

namespace orvane {
namespace {

class LinuxExePath final : public ExePath {
public:
    std::optional<std::filesystem::path> executable() const override {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || p.empty()) return std::nullopt;
        return p;
    }
};

}  // namespace

const ExePath& system_exe_path() {
    static const LinuxExePath instance;
    return instance;
}

}  // namespace orvane
