#pragma once
// The processes running on this machine, by name.
#include <string>
#include <vector>

namespace orvane {

class ProcessList {
public:
    virtual ~ProcessList() = default;
    // A fresh snapshot: one name per running process, as the system gives it (the executable's
    // file name). Names are bytes and may be invalid UTF-8. A snapshot that cannot be taken is empty.
    virtual std::vector<std::string> process_names() const = 0;
};

// The real one for this platform.
const ProcessList& system_process_list();

}  // namespace orvane
