#include "platform/dll_search.h"

namespace orvane {

void restrict_dll_search() {}

}  // namespace orvane
