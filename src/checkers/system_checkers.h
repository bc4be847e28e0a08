#pragma once
// The eight check kinds of the program, each over this platform's real interfaces.
#include <vector>

#include "engine/checker_registry.h"

namespace orvane {

// One entry per kind, in registration order; pass to build_checker_registry at each scan.
const std::vector<CheckerKind>& system_checker_kinds();

}  // namespace orvane
