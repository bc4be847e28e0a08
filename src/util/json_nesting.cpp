#include "util/json_nesting.h"

namespace orvane {

// One pass counts open brackets outside strings; a backslash inside a string skips the next
// character, so \" does not end the string.
bool json_nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Refuses as soon as the depth exceeds the limit: with limit 1, "[[" fails at the
            // second '['.
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace orvane
