/*
 * Derives the executable's folder, empty when its path or its parent is unknown.
 */
#include "platform/exe_path.h"

namespace orvane {

std::filesystem::path executable_dir(const ExePath& exe) {
    auto p = exe.executable();
    if (!p || !p->has_parent_path()) return {};
    return p->parent_path();
}

}  // namespace orvane
