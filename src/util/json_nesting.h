#pragma once
// How deep the arrays and objects of a JSON text nest, told from the text before anything is built of
// it: a parsed value is copied, compared and written out recursively, so outside input nested deeper
// than a caller takes is refused before it is parsed.
#include <string_view>

namespace orvane {

// Whether the arrays and objects of the JSON text `text` nest at most `limit` deep (brackets inside
// strings do not count).
bool json_nesting_within(std::string_view text, int limit);

}  // namespace orvane
