#include "platform/elevation.h"

namespace orvane {

std::vector<std::string> pkexec_relaunch_command(const std::filesystem::path& exe, const char* display,
                                                 const char* xauthority) {
    std::vector<std::string> args = {"/usr/bin/pkexec", "/usr/bin/env"};
    if (display) args.push_back(std::string("DISPLAY=") + display);
    if (xauthority) args.push_back(std::string("XAUTHORITY=") + xauthority);
    const std::string path = exe.string();
    if (path.find('=') != std::string::npos) {
        // env would take such a path for one more assignment: start it through a fixed shell
        // command that receives the path as its argument, never as code.
        args.insert(args.end(), {"/bin/sh", "-c", "exec \"$1\"", "sh"});
    }
    args.push_back(path);
    return args;
}

EntryDecision decide_entry(const Elevation& elevation, const ExePath& exe) {
    using Action = EntryDecision::Action;
    auto elevated = elevation.is_elevated();
    // Asked whatever the answer above, so that the mark is gone before start-up.
    const bool relaunched = elevation.is_own_relaunch();
    if (!elevated || *elevated) return {Action::run, {}};
    if (relaunched) return {Action::run, {}};
    if (!elevation.can_relaunch()) return {Action::run, {}};
    auto path = exe.executable();
    if (!path) return {Action::fatal, "获取程序路径失败，无法以管理员权限重新启动"};
    elevation.relaunch(*path);
    return {Action::exit_relaunched, {}};
}

}  // namespace orvane
