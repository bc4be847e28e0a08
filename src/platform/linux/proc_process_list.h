#pragma once
// The process list read from a proc file system, for Linux.
#include <filesystem>
#include <memory>

#include "platform/process_list.h"

namespace orvane {

// Lists the processes under `proc_root` (normally "/proc"). Each process is named by the file
// name of its executable (the "exe" link, without a trailing " (deleted)"); when that link cannot
// be read, by the file name of its first argument ("cmdline"); else by its short name ("comm").
std::unique_ptr<ProcessList> make_proc_process_list(std::filesystem::path proc_root);

}  // namespace orvane
