#pragma once
// Readable check results in test failure messages.
#include <ostream>

#include "engine/check_result.h"

namespace orvane {

inline void PrintTo(const CheckResult& r, std::ostream* os) { *os << to_json(r).dump(); }

}  // namespace orvane
