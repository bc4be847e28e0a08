/*
 * Lists the eight check kinds by name, each with a factory that builds a checker bound to the
 * platform's real services: file access, process list, process runner, ANSI decoder, file version
 * reader, registry, key state and sleeper.
 */
#include "checkers/system_checkers.h"

#include "checkers/command_output.h"
#include "checkers/dir_exists.h"
#include "checkers/file_version.h"
#include "checkers/keyboard_state.h"
#include "checkers/ping.h"
#include "checkers/process_running.h"
#include "checkers/registry_read.h"
#include "checkers/wmi_query.h"
#include "platform/ansi_decoder.h"
#include "platform/file_access.h"
#include "platform/file_version_reader.h"
#include "platform/key_state.h"
#include "platform/process_list.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "platform/sleeper.h"

namespace orvane {

const std::vector<CheckerKind>& system_checker_kinds() {
    // Built once, on the first call, and each later call returns the same vector. The lambdas run
    // only when a registry is built from it, so each build gets new checker objects.
    static const std::vector<CheckerKind> kinds = {
        {"directory_exists", [] { return std::make_unique<DirExistsChecker>(system_file_access()); }},
        {"process_running", [] { return std::make_unique<ProcessRunningChecker>(system_process_list()); }},
        {"wmi_query", [] { return std::make_unique<WmiQueryChecker>(system_process_runner()); }},
        {"command_output",
         [] { return std::make_unique<CommandOutputChecker>(system_process_runner(), system_ansi_decoder()); }},
        {"ping", [] { return std::make_unique<PingChecker>(system_process_runner(), system_ansi_decoder()); }},
        {"file_version",
         [] { return std::make_unique<FileVersionChecker>(system_file_access(), system_file_version_reader()); }},
        {"registry_read", [] { return std::make_unique<RegistryReadChecker>(system_registry()); }},
        {"keyboard_state",
         [] { return std::make_unique<KeyboardStateChecker>(system_key_state(), system_sleeper()); }},
    };
    return kinds;
}

}  // namespace orvane
