#pragma once
// The desktop shell as the start-up sequence sees it: a builder that takes the dialog plugin, the
// managed state and the command handler, then builds the window from the context and runs the event
// loop. No GTK type appears here.
#include <functional>
#include <memory>
#include <string_view>

#include "commands/command_bridge.h"
#include "shell/context.h"
#include "util/result.h"

namespace orvane {

using CommandHandler = std::function<bool(CommandHost&, std::string_view, const Responder&)>;

class ShellBuilder {
public:
    ShellBuilder();
    ~ShellBuilder();
    ShellBuilder(const ShellBuilder&) = delete;
    ShellBuilder& operator=(const ShellBuilder&) = delete;

    // The file and message dialog plugin: message boxes, open and save dialogs, and window.alert /
    // window.confirm replaced in every page.
    ShellBuilder& plugin_dialog();
    // Places the state under the shell's management; false when a state is managed already.
    bool manage(std::unique_ptr<AppState> state);
    // The one handler that receives every application command of the page.
    ShellBuilder& invoke_handler(CommandHandler handler);

    // Builds the application and runs its event loop until the window closes. The error is the
    // shell's description of why the application could not be built or run.
    Result<void> run(AppContext context);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane
