#pragma once
// A whole scan of a check list with the machine's real checkers: no events, no upload, the report
// written into `report_dir`.
#include <filesystem>
#include <string>
#include <vector>

#include "checkers/system_checkers.h"
#include "engine/scan.h"
#include "platform/clock.h"

namespace orvane::test {

inline Result<std::vector<CheckResult>> scan_with_system_checkers(const CheckConfig& config,
                                                                  const std::filesystem::path& report_dir) {
    ResultsStore store;
    return run_scan(config, build_checker_registry(system_checker_kinds()), store, nullptr,
                    [](ReportUploadConfig, std::string) {}, report_dir, system_clock());
}

}  // namespace orvane::test
