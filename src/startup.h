#pragma once
// The start-up sequence: the check list for this run, the shell with the command bridge, and its
// event loop.
#include <ostream>

#include "config/check_config.h"
#include "platform/exe_path.h"

namespace orvane {

// The check list for this run: the loaded one, or the fallback after writing
// "加载配置失败: {}" to `err`.
CheckConfig load_startup_config(std::ostream& err);

// Removes what writes beside the program at `exe` left when they were cut off (the process killed
// midway): abandoned temporary files of program downloads, check lists and reports, and nothing
// else. Run at every start.
void remove_abandoned_writes(const ExePath& exe);

// The program's library entry: loads the check list, builds the shell and runs its event loop
// until the window closes. Never returns; exit code 101 on a fatal start-up error.
[[noreturn]] void run();

}  // namespace orvane
