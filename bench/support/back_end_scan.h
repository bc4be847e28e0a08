// The back end's own scan, as the benchmarks that drive the real program compare it with.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "config/check_config.h"

namespace orvane::bench {

// JSON text as the shell hands it to the page: ASCII, with escapes for every other character.
std::string shell_json(const nlohmann::ordered_json& value);

// Seconds the back end takes to scan `config` with the real checkers (checks, events serialised as
// the shell does, report into `report_dir`, reply). Each run in a child process of its own, on a
// thread of its own, as the program scans: in a process whose heap has not grown yet. A second scan
// in one process reuses the memory of the first and takes half the time or less, which the
// program's scan after its start never does.
double back_end_scan_seconds(const CheckConfig& config, const std::filesystem::path& report_dir);

}  // namespace orvane::bench
