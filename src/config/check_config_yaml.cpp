/*
 * Gives both YAML entry points bodies that return only an error result with a fixed message.
 */
#include "config/check_config_yaml.h"

namespace orvane {

Result<CheckConfig> parse_check_config(std::string_view) { return make_error("not implemented"); }
Result<std::string> write_check_config(const CheckConfig&) { return make_error("not implemented"); }

}  // namespace orvane
