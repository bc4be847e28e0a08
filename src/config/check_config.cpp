/*
 * Builds the fallback list: default-constructed apart from its version text.
 */
#include "config/check_config.h"

namespace orvane {

CheckConfig fallback_check_config() {
    CheckConfig c;
    c.version = "未知";
    return c;
}

}  // namespace orvane
