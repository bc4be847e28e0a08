/*
 * Binds the page's command names to handlers over the shared AppState and dispatches them.
 * invoke_handler looks the name up in the table and rejects the call when the host manages no
 * state. It runs a sync command on the caller's thread and hands an async one to the host's worker
 * threads. Every handler runs inside run_guarded, so an exception comes back as a rejection
 * message; after an async task, freed heap memory goes back to the system on glibc.
 */
#include "commands/command_bridge.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <exception>

#include "checkers/system_checkers.h"
#include "engine/report.h"
#include "engine/scan.h"
#include "online/app_update_info.h"
#include "online/app_updater.h"
#include "online/updater.h"
#include "online/uploader.h"
#include "platform/clock.h"
#include "platform/exe_path.h"

namespace orvane {

namespace {

using json = nlohmann::ordered_json;

CommandReply get_last_results_command(const CommandContext& ctx) {
    auto stored = ctx.state.last_results.read();
    if (!stored) return make_error(stored.error());
    // A read that succeeds but holds no scan yet resolves to JSON null rather than to an error.
    if (!stored.value()) return json(nullptr);
    return to_json(*stored.value());
}

CommandReply get_config_version_command(const CommandContext& ctx) { return json(ctx.state.config.version); }

CommandReply start_scan_command(const CommandContext& ctx) {
    // A new registry is built for each scan, so every scan uses fresh checker objects.
    const CheckerRegistry registry = build_checker_registry(system_checker_kinds());
    // last_results and the event sink are handed to run_scan, and the executable's directory and
    // the system clock come from the platform.
    auto results = run_scan(ctx.state.config, registry, ctx.state.last_results, &ctx.events, spawn_usage_report,
                            executable_dir(system_exe_path()), system_clock());
    if (!results) return make_error(results.error());
    return to_json(results.value());
}

CommandReply export_report_command(const CommandContext& ctx) {
    auto path =
        export_report(ctx.state.last_results, ctx.state.config, executable_dir(system_exe_path()), system_clock());
    if (!path) return make_error(path.error());
    return json(path.value());
}

CommandReply check_config_update_command(const CommandContext& ctx) { return check_config_update(ctx.state.config); }

CommandReply check_config_update_available_command(const CommandContext& ctx) {
    return check_config_update_available(ctx.state.config);
}

CommandReply check_app_update_command(const CommandContext& ctx) {
    return to_json(check_app_update(ctx.state.config.app_update));
}

CommandReply download_app_update_command(const CommandContext& ctx) {
    auto notice = download_app_update(ctx.state.config.app_update);
    if (!notice) return make_error(notice.error());
    return json(notice.value());
}

}  // namespace

const std::vector<Command>& command_table() {
    // Built on the first call. invoke_handler stops at the first entry with a given name, so a
    // later entry with the same name would never run.
    static const std::vector<Command> table = {
        {"start_scan", CommandKind::async, start_scan_command},
        {"get_last_results", CommandKind::sync, get_last_results_command},
        {"get_config_version", CommandKind::sync, get_config_version_command},
        {"export_report", CommandKind::async, export_report_command},
        {"check_config_update", CommandKind::async, check_config_update_command},
        {"check_config_update_available", CommandKind::async, check_config_update_available_command},
        {"check_app_update", CommandKind::async, check_app_update_command},
        {"download_app_update", CommandKind::async, download_app_update_command},
    };
    return table;
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string state_not_managed(std::string_view name) {
    return "state not managed for command " + std::string(name);
}

namespace {

// A task that handled a scan's output leaves freed memory in its thread's heap, which the C library
// keeps for reuse; handed back, the program's memory returns to its idle size after a large scan.
void release_free_memory() {
#ifdef __GLIBC__
    // An argument of 0 asks for no padding to be kept at the top of the heap.
    malloc_trim(0);
#endif
}

CommandReply run_guarded(const Command& command, const CommandContext& ctx) {
    try {
        return command.run(ctx);
    } catch (const std::exception& e) {
        // A throwing handler still answers the page's call, with the message prefixed.
        return make_error(std::string("内部错误: ") + e.what());
    } catch (...) {
        return make_error("内部错误");
    }
}

}  // namespace

bool invoke_handler(const std::vector<Command>& table, CommandHost& host, std::string_view name,
                    const Responder& respond) {
    const Command* found = nullptr;
    for (const auto& c : table) {
        // An exact, case-sensitive comparison of the name.
        if (c.name == name) {
            found = &c;
            break;
        }
    }
    if (!found) return false;
    AppState* state = host.managed_state();
    if (!state) {
        // The name was recognised, so true is returned after the rejection, and the shell does not
        // also answer not found.
        respond(make_error(state_not_managed(name)));
        return true;
    }
    CommandContext ctx{*state, host.events()};
    if (found->kind == CommandKind::sync) {
        respond(run_guarded(*found, ctx));
        return true;
    }
    // The task copies the command, the context and the responder, because the caller's respond
    // reference is not kept once this returns. The state and the events that the context refers to
    // must stay valid until the task ends.
    host.spawn([command = *found, ctx, respond] {
        respond(run_guarded(command, ctx));
        release_free_memory();
    });
    return true;
}

// Dispatches against the built-in command_table.
bool invoke_handler(CommandHost& host, std::string_view name, const Responder& respond) {
    return invoke_handler(command_table(), host, name, respond);
}

}  // namespace orvane
