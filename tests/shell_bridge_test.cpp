/*
 * Tests the command bridge that routes a named call from the page to its handler. invoke_handler
 * looks the name up in the command table, answers synchronous commands through the responder
 * before returning, and hands asynchronous ones to the host's spawn so they answer later. FakeHost
 * queues spawned tasks instead of running them, so a test can check that nothing was answered on
 * the calling thread and then run the queue with run_spawned. Further tests cover the results
 * store after it is poisoned, a host without managed state, handlers that throw, and the fixed
 * application context.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/command_bridge.h"
#include "shell/app.h"
#include "shell/context.h"

namespace orvane {
namespace {

using json = nlohmann::ordered_json;

struct RecordingSink : EventSink {
    std::vector<std::string> events;
    // Keeps only event names; payloads are dropped.
    void emit(const std::string& event, const json&) override { events.push_back(event); }
};

// A host whose runtime only queues the tasks, so a test sees what ran before the handler returned.
struct FakeHost : CommandHost {
    std::unique_ptr<AppState> state;
    RecordingSink sink;
    std::vector<std::function<void()>> spawned;
    AppState* managed_state() override { return state.get(); }
    EventSink& events() override { return sink; }
    void spawn(std::function<void()> task) override { spawned.push_back(std::move(task)); }
    // The queue is moved out and cleared before running, so tasks spawned while it runs wait for
    // the next call rather than joining the list being walked.
    void run_spawned() {
        auto tasks = std::move(spawned);
        spawned.clear();
        for (auto& t : tasks) t();
    }
};

struct Replies {
    std::vector<CommandReply> got;
    Responder responder() {
        // The lambda captures this, so a Replies must outlive every queued task holding a
        // responder it made.
        return [this](CommandReply r) { got.push_back(std::move(r)); };
    }
};

std::unique_ptr<AppState> state_with(CheckConfig config) { return std::make_unique<AppState>(std::move(config)); }

CheckResult result(std::string id) {
    CheckResult r;
    r.id = std::move(id);
    r.category = "VDI";
    r.name = "n";
    r.severity = "error";
    r.status = CheckStatus::pass;
    r.message = "ok";
    return r;
}

TEST(CommandBridge, RecognisesExactlyTheEightNames) {
    const std::vector<std::string> known = {"start_scan",          "get_last_results",
                                            "get_config_version",  "export_report",
                                            "check_config_update", "check_config_update_available",
                                            "check_app_update",    "download_app_update"};
    std::vector<std::string> names;
    // The table holds exactly these eight names in this order.
    for (const auto& c : command_table()) names.emplace_back(c.name);
    EXPECT_EQ(names, known);

    for (const auto& name : known) {
        FakeHost host;
        host.state = state_with(fallback_check_config());
        Replies replies;
        // A known name counts as handled even when its handler only queues work.
        EXPECT_TRUE(invoke_handler(host, name, replies.responder())) << name;
    }
    using namespace std::string_literals;
    // Names must match byte for byte. The s suffix keeps the embedded NUL, so the last entry is a
    // longer string and misses too.
    for (std::string name : {"Start_scan"s, "START_SCAN"s, "start_sca"s, "start_scan_"s, " start_scan"s,
                             "start_scan "s, "get_config"s, ""s, "plugin:app|version"s, "get_config_version\0x"s}) {
        FakeHost host;
        host.state = state_with(fallback_check_config());
        Replies replies;
        EXPECT_FALSE(invoke_handler(host, name, replies.responder())) << name;
        // An unknown name gets no reply and queues no task.
        EXPECT_TRUE(replies.got.empty());
        EXPECT_TRUE(host.spawned.empty());
    }
    EXPECT_EQ(command_not_found("Start_scan"), "Command Start_scan not found");
}

TEST(CommandBridge, SynchronousCommandsAnswerBeforeReturning) {
    CheckConfig config = fallback_check_config();
    config.version = "2024.06-a";
    FakeHost host;
    host.state = state_with(config);
    Replies replies;

    // Both commands answer synchronously, so the two replies arrive in call order with nothing
    // spawned.
    ASSERT_TRUE(invoke_handler(host, "get_config_version", replies.responder()));
    ASSERT_TRUE(invoke_handler(host, "get_last_results", replies.responder()));
    EXPECT_TRUE(host.spawned.empty());
    ASSERT_EQ(replies.got.size(), 2u);
    EXPECT_EQ(replies.got[0].value(), json("2024.06-a"));
    EXPECT_EQ(replies.got[1].value(), json(nullptr));  // before the first scan

    // replace returns true while the store is healthy, and the next read returns the stored list
    // serialised with to_json.
    ASSERT_TRUE(host.state->last_results.replace({result("a"), result("b")}));
    ASSERT_TRUE(invoke_handler(host, "get_last_results", replies.responder()));
    ASSERT_EQ(replies.got.size(), 3u);
    EXPECT_EQ(replies.got[2].value(), to_json(std::vector<CheckResult>{result("a"), result("b")}));
}

TEST(CommandBridge, PoisonedStoreFailsTheReadersOnly) {
    FakeHost host;
    host.state = state_with(fallback_check_config());
    ASSERT_TRUE(host.state->last_results.replace({result("kept")}));
    // A guard destroyed while the exception unwinds marks the store poisoned, after which replace
    // refuses to write.
    EXPECT_THROW(
        {
            auto guard = host.state->last_results.lock();
            throw std::runtime_error("boom");
        },
        std::runtime_error);
    EXPECT_TRUE(host.state->last_results.poisoned());
    EXPECT_FALSE(host.state->last_results.replace({result("new")}));

    Replies replies;
    // Readers of the store get 状态锁定失败. get_config_version still answers, here with 未知 for the
    // fallback config.
    ASSERT_TRUE(invoke_handler(host, "get_last_results", replies.responder()));
    ASSERT_TRUE(invoke_handler(host, "get_config_version", replies.responder()));
    ASSERT_TRUE(invoke_handler(host, "export_report", replies.responder()));
    // export_report is asynchronous, so its reply arrives only after the queue runs.
    host.run_spawned();
    ASSERT_EQ(replies.got.size(), 3u);
    EXPECT_EQ(replies.got[0].error(), "状态锁定失败");
    EXPECT_EQ(replies.got[1].value(), json("未知"));
    EXPECT_EQ(replies.got[2].error(), "状态锁定失败");
}

TEST(CommandBridge, AsynchronousCommandsRunAsTasks) {
    FakeHost host;
    host.state = state_with(fallback_check_config());
    Replies replies;
    // (start_scan writes a report beside the program: it runs in the program's tests.)
    for (auto name : {"export_report", "check_config_update", "check_config_update_available", "check_app_update",
                      "download_app_update"}) {
        ASSERT_TRUE(invoke_handler(host, name, replies.responder())) << name;
    }
    EXPECT_TRUE(replies.got.empty());  // nothing answered on the calling thread
    // Each of the five calls queued one task, and the replies arrive in queue order once the tasks
    // run.
    EXPECT_EQ(host.spawned.size(), 5u);
    host.run_spawned();
    ASSERT_EQ(replies.got.size(), 5u);
    // The store was never filled, so export_report asks for a scan first.
    EXPECT_EQ(replies.got[0].error(), "请先执行检测");
    // The fallback list has no online sections: the notices of the online commands.
    EXPECT_EQ(replies.got[1].value(), json("当前配置未设置在线更新地址，无需更新"));
    EXPECT_EQ(replies.got[2].value().dump(),
              R"({"has_update":false,"current_version":"未知","latest_version":null,"message":"当前配置未设置在线更新地址"})");
    EXPECT_EQ(replies.got[3].value().dump(),
              R"({"has_update":false,"current_version":"1.0.1","latest_version":null,"filename":null,"size":null,"notes":null,"message":"未配置程序更新地址"})");
    EXPECT_EQ(replies.got[4].error(), "未配置程序更新地址");
}

TEST(CommandBridge, DisabledOnlineSectionsAnswerTheirNotices) {
    CheckConfig config = fallback_check_config();
    // Both sections are present but have enabled set to false. The replies are the disabled
    // notices, with the app download returning its notice as an error.
    config.update = UpdateConfig{"http://127.0.0.1:9/c.yaml", false, std::nullopt};
    config.app_update = AppUpdateConfig{"http://127.0.0.1:9/m.json", false, std::nullopt};
    FakeHost host;
    host.state = state_with(config);
    Replies replies;
    for (auto name : {"check_config_update", "check_config_update_available", "check_app_update",
                      "download_app_update"}) {
        ASSERT_TRUE(invoke_handler(host, name, replies.responder()));
    }
    host.run_spawned();
    ASSERT_EQ(replies.got.size(), 4u);
    EXPECT_EQ(replies.got[0].value(), json("配置在线更新未启用（update.enabled = false）"));
    EXPECT_EQ(replies.got[1].value()["message"], "配置在线更新未启用");
    EXPECT_EQ(replies.got[2].value()["message"], "程序更新检查未启用");
    EXPECT_EQ(replies.got[3].error(), "程序更新检查未启用");
}

TEST(CommandBridge, WithoutManagedStateTheCallIsRejectedAndNothingRuns) {
    bool ran = false;
    // The overload taking a table is used to plant a handler that records whether it ran.
    std::vector<Command> table = {{"probe", CommandKind::async, [&](const CommandContext&) -> CommandReply {
                                       ran = true;
                                       return json(1);
                                   }}};
    FakeHost host;  // no state
    Replies replies;
    // The name is found, so the call counts as handled. Without managed state the handler never
    // runs, and the only reply is the state_not_managed error for that name.
    EXPECT_TRUE(invoke_handler(table, host, "probe", replies.responder()));
    host.run_spawned();
    EXPECT_FALSE(ran);
    ASSERT_EQ(replies.got.size(), 1u);
    EXPECT_EQ(replies.got[0].error(), state_not_managed("probe"));

    Replies more;
    // A synchronous command behaves the same way and answers at once with an error.
    EXPECT_TRUE(invoke_handler(host, "get_config_version", more.responder()));
    ASSERT_EQ(more.got.size(), 1u);
    EXPECT_FALSE(more.got[0].ok());
}

TEST(CommandBridge, AnExceptionBecomesARejection) {
    std::vector<Command> table = {
        {"sync_throws", CommandKind::sync, [](const CommandContext&) -> CommandReply { throw std::runtime_error("x"); }},
        {"async_throws", CommandKind::async,
         [](const CommandContext&) -> CommandReply { throw std::logic_error("y"); }}};
    FakeHost host;
    host.state = state_with(fallback_check_config());
    Replies replies;
    // Both calls are handled, and the thrown exceptions come back as error replies instead of
    // escaping invoke_handler or the queued task.
    EXPECT_TRUE(invoke_handler(table, host, "sync_throws", replies.responder()));
    EXPECT_TRUE(invoke_handler(table, host, "async_throws", replies.responder()));
    host.run_spawned();
    ASSERT_EQ(replies.got.size(), 2u);
    EXPECT_FALSE(replies.got[0].ok());
    EXPECT_FALSE(replies.got[1].ok());
}

TEST(Shell, ManagesOneStateOnly) {
    ShellBuilder builder;
    // Only the first state is kept; a second manage returns false.
    EXPECT_TRUE(builder.manage(state_with(fallback_check_config())));
    EXPECT_FALSE(builder.manage(state_with(fallback_check_config())));
}

TEST(Shell, ContextHoldsTheOneWindowAndItsIcon) {
    static const EmbeddedAsset none[] = {{"/index.html", {}}};
    AssetTable assets(none, {});
    // ctx keeps a pointer to the table passed in, so assets must outlive it.
    AppContext ctx = generate_context(assets);
    EXPECT_EQ(ctx.version, "1.0.1");
    EXPECT_EQ(ctx.product_name, "Orvane工具");
    EXPECT_EQ(ctx.assets, &assets);
    ASSERT_EQ(ctx.windows.size(), 1u);
    const WindowConfig& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Orvane工具");
    EXPECT_EQ(w.start_page, "index.html");
    EXPECT_EQ(w.width, 800);
    EXPECT_EQ(w.height, 700);
    EXPECT_TRUE(w.center && w.resizable && w.decorations && w.visible);
    ASSERT_EQ(ctx.icon_size, 128);
    // 128 × 128 pixels of four bytes each make 65536, and every pixel carries the same RGBA
    // values.
    ASSERT_EQ(ctx.icon_rgba.size(), 65536u);
    for (size_t i = 0; i < ctx.icon_rgba.size(); i += 4) {
        ASSERT_EQ(ctx.icon_rgba[i], 79);
        ASSERT_EQ(ctx.icon_rgba[i + 1], 110);
        ASSERT_EQ(ctx.icon_rgba[i + 2], 247);
        ASSERT_EQ(ctx.icon_rgba[i + 3], 255);
    }
    EXPECT_EQ(ctx.access.allow.size(), 95u);
}

}  // namespace
}  // namespace orvane
