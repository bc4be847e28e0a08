#pragma once
// Finding, loading and saving "check_config.yaml".
#include <cstddef>
#include <filesystem>
#include <optional>

#include "config/check_config.h"
#include "platform/exe_path.h"
#include "util/result.h"

namespace orvane {

inline constexpr const char* kConfigFileName = "check_config.yaml";

// Finds and loads the check list: beside the program, then in "resources" beside it, then (debug
// builds only) in "resources" under the parent of the build source directory.
Result<CheckConfig> load_config();
// The same search with the executable's location and the build source directory given; no
// `build_source_dir` means there is no third place.
Result<CheckConfig> load_config(const ExePath& exe,
                                const std::optional<std::filesystem::path>& build_source_dir);

// Reads one file as UTF-8 text and parses it.
Result<CheckConfig> load_config_file(const std::filesystem::path& path);

// Writes the check list as "check_config.yaml" beside the program, replacing the file whole.
Result<void> save_config(const CheckConfig& config);
Result<void> save_config(const CheckConfig& config, const ExePath& exe);

// Removes the temporary files of check-list writes beside the program that no writer holds any
// longer, as a write killed midway leaves them (remove_abandoned_temporaries). Returns how many.
std::size_t remove_stale_config_writes(const ExePath& exe = system_exe_path());

// The build source directory fixed into this build, if any.
std::optional<std::filesystem::path> build_source_dir();

}  // namespace orvane
