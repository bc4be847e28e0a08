/*
 * Runs the program from start to exit: sweeps temporary files that interrupted writes left, loads
 * the check list, configures a ShellBuilder, builds the AppContext on a separate thread and hands
 * it to the builder's run. The sweep comes before the check list is loaded, and the builder is
 * fully configured before the context exists. Every fatal start-up error prints its text and exits
 * with 101; a finished event loop exits with 0.
 */
#include "startup.h"

#include <pthread.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_bridge.h"
#include "config/config_file.h"
#include "engine/report.h"
#include "online/app_updater.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/context.h"
#include "util/os_error.h"

namespace orvane {

CheckConfig load_startup_config(std::ostream& err) {
    auto loaded = load_config();
    // The loaded value is moved out of the result; only the error branch writes to `err`.
    if (loaded) return std::move(loaded).value();
    err << "加载配置失败: " << loaded.error() << std::endl;
    return fallback_check_config();
}

namespace {

[[noreturn]] void fatal(const std::string& text) {
    std::cerr << text << std::endl;
    // std::exit still runs atexit handlers and destructors of static objects, unlike _Exit; endl
    // flushes the text first.
    std::exit(101);
}

// Builds the application context on a thread of its own with an 8 MiB stack.
AppContext build_context_on_thread() {
    // The thread writes `context` and this thread reads it only after pthread_join, so the join is
    // the only synchronisation the two need.
    struct Job {
        std::optional<AppContext> context;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // takes.
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* j = static_cast<Job*>(data);
            try {
                j->context = generate_context(embedded_assets());
            } catch (...) {
                j->context.reset();
            }
            return nullptr;
        },
        &job);
    // The attributes are only read by pthread_create, so they are destroyed whether or not it
    // succeeded.
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number rather than setting errno, which is why rc itself is
    // formatted.
    if (rc != 0) fatal("unable to create thread with 8MiB stack: " + os_error_text(rc));
    pthread_join(thread, nullptr);
    if (!job.context) fatal("the application context failed to build");
    return std::move(*job.context);
}

}  // namespace

void remove_abandoned_writes(const ExePath& exe) {
    remove_stale_downloads(exe);
    remove_stale_config_writes(exe);
    // Reports are swept in the executable's directory, while the two other sweeps take the
    // executable path itself.
    remove_stale_report_writes(executable_dir(exe));
}

void run() {
    // Downloads, check lists and reports of an earlier run that was killed midway left their
    // temporary files.
    remove_abandoned_writes(system_exe_path());
    CheckConfig config = load_startup_config(std::cerr);
    ShellBuilder builder;
    builder.plugin_dialog();
    builder.manage(std::make_unique<AppState>(std::move(config)));
    builder.invoke_handler([](CommandHost& host, std::string_view name, const Responder& respond) {
        return invoke_handler(host, name, respond);
    });
    // Blocks until the context is built; a failure ends the process here, before the event loop
    // starts.
    AppContext context = build_context_on_thread();
    auto ran = builder.run(std::move(context));
    if (!ran) fatal("启动应用失败: " + ran.error());
    // Reached only after the event loop has returned, so run keeps its [[noreturn]] promise.
    std::exit(0);
}

}  // namespace orvane
