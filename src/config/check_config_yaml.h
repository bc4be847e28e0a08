#pragma once
// The YAML form of the check list.
#include <string>
#include <string_view>

#include "config/check_config.h"
#include "util/result.h"

namespace orvane {

// Reads one complete YAML text into a check list, or a one-line reading error with its location.
Result<CheckConfig> parse_check_config(std::string_view text);

// Writes a check list as the text of one YAML document, or the writer's error.
Result<std::string> write_check_config(const CheckConfig& config);

}  // namespace orvane
