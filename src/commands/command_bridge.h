#pragma once
// The shared application state, the page's eight commands and the bridge that runs them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/check_config.h"
#include "engine/check_result.h"
#include "engine/events.h"
#include "engine/results_store.h"
#include "util/result.h"

namespace orvane {

// The one state that every command shares: the check list loaded at start (read-only for the
// whole run) and the results of the last scan.
struct AppState {
    explicit AppState(CheckConfig c) : config(std::move(c)) {}
    const CheckConfig config;
    ResultsStore last_results;
};

// A command's answer: the JSON value that resolves the page's call, or the ready-to-show message
// that rejects it.
using CommandReply = Result<nlohmann::ordered_json>;
using Responder = std::function<void(CommandReply)>;

// What the bridge needs of the shell.
class CommandHost {
public:
    virtual ~CommandHost() = default;
    // The managed state; null when none is managed.
    virtual AppState* managed_state() = 0;
    // The application handle through which commands send events to the page.
    virtual EventSink& events() = 0;
    // Runs the task on a worker thread of the shell's runtime; returns at once.
    virtual void spawn(std::function<void()> task) = 0;
};

struct CommandContext {
    AppState& state;
    EventSink& events;
};

enum class CommandKind { sync, async };

struct Command {
    std::string_view name;
    CommandKind kind;
    std::function<CommandReply(const CommandContext&)> run;
};

// The eight commands of the page, in a fixed order.
const std::vector<Command>& command_table();

// The bridge: recognises the eight names exactly; answers the synchronous ones before returning,
// starts the asynchronous ones through the host and returns at once. False for any other name
// (the shell then answers `command_not_found`). Exceptions of a command become rejections.
bool invoke_handler(CommandHost& host, std::string_view name, const Responder& respond);
bool invoke_handler(const std::vector<Command>& table, CommandHost& host, std::string_view name,
                    const Responder& respond);

// "Command {} not found".
std::string command_not_found(std::string_view name);
// The shell's rejection when a command asks for state that is not managed.
std::string state_not_managed(std::string_view name);

}  // namespace orvane
