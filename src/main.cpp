// Process entry: make sure the process runs elevated, then hand over to the start-up sequence.
#include <iostream>

#include "startup.h"
#include "platform/dll_search.h"
#include "platform/elevation.h"

int main() {
    using namespace orvane;
    restrict_dll_search();
    // Command-line arguments are not read, and the relaunch passes none.
    auto decision = decide_entry(system_elevation(), system_exe_path());
    switch (decision.action) {
        case EntryDecision::Action::run:
            run();
        case EntryDecision::Action::exit_relaunched:
            return 0;
        case EntryDecision::Action::fatal:
            std::cerr << decision.message << std::endl;
            return 101;
    }
    return 0;
}
