#include "platform/elevation.h"

namespace orvane {

EntryDecision decide_entry(const Elevation& elevation, const ExePath& exe) {
    using Action = EntryDecision::Action;
    auto elevated = elevation.is_elevated();
    if (!elevated || *elevated) return {Action::run, {}};
    if (!elevation.can_relaunch()) return {Action::run, {}};
    auto path = exe.executable();
    if (!path) return {Action::fatal, "获取程序路径失败，无法以管理员权限重新启动"};
    elevation.relaunch(*path);
    return {Action::exit_relaunched, {}};
}

}  // namespace orvane
