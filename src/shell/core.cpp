#include "shell/core.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "online/app_updater.h"
#include "online/uploader.h"

namespace orvane {

using json = nlohmann::ordered_json;

namespace {

// JSON text with every character beyond ASCII written as an escape: the page then receives the script
// as 8-bit text, which the web view copies, hands over and parses at half the size of the 16-bit text
// that Chinese characters would otherwise make of the whole script.
std::string to_js_literal(const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string text_arg(const json& args, const char* key, const char* fallback = "") {
    if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
    return fallback;
}

// A bare call with a JSON argument: the script engine reads that form with its JSON reader, much
// faster than a general script. The bridge script stands in every page of ours. The script is built
// in one buffer: a reply of 100,000 results is some 15 MB, and every copy of it costs.
constexpr std::string_view kDeliverHead = "window.__ORVANE__.__deliver([";
constexpr std::string_view kDeliverTail = "]);";

}  // namespace

// ---- TaskRunner ----

void TaskRunner::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    reap_locked();
    auto& slot = tasks_.emplace_back();
    slot.done = std::make_shared<std::atomic<bool>>(false);
    slot.thread = std::thread([task = std::move(task), done = slot.done] {
        task();
        done->store(true);
    });
}

bool TaskRunner::join_finished() {
    std::lock_guard lock(mutex_);
    reap_locked();
    return tasks_.empty();
}

void TaskRunner::reap_locked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- ShellCore ----

ShellCore::ShellCore(ShellSetup setup, AppContext context) : setup_(std::move(setup)), context_(std::move(context)) {}

void ShellCore::emit(const std::string& event, const json& payload) {
    event_emitted(event);
    Item item;
    item.is_event = true;
    item.event = event;
    item.json_text = to_js_literal(payload);
    push(std::move(item));
}

void ShellCore::reply(std::uint64_t id, const CommandReply& r) {
    Item item;
    item.id = id;
    item.ok = r.ok();
    // A rejection carries the bare message string.
    item.json_text = r.ok() ? to_js_literal(r.value()) : to_js_literal(json(r.error()));
    push(std::move(item));
}

void ShellCore::push(Item item) {
    bool schedule = false;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(item));
        if (!drain_scheduled_) {
            drain_scheduled_ = schedule = true;
            const auto since = std::chrono::steady_clock::now() - last_drain_;
            if (since < kDrainGap) delay = std::chrono::ceil<std::chrono::milliseconds>(kDrainGap - since);
        }
    }
    if (schedule) schedule_drain(delay);
}

// Hands `script` (the head and at least one entry) to the page and starts the next one.
void ShellCore::deliver(std::string& script) {
    if (script.size() == kDeliverHead.size()) return;
    script += kDeliverTail;
    run_page_script(script);
    script.assign(kDeliverHead);
}

// Hands the page everything queued, in order: [0, listener ids, event, payload] for an event and
// [1, call id, ok, value] for a reply (see the bridge script's __deliver).
void ShellCore::drain() {
    std::deque<Item> items;
    {
        std::lock_guard lock(queue_mutex_);
        items.swap(queue_);
        drain_scheduled_ = false;
        last_drain_ = std::chrono::steady_clock::now();
    }
    std::string script(kDeliverHead);
    for (auto& item : items) {
        std::string head;
        if (item.is_event) {
            auto it = listeners_.find(item.event);
            if (it == listeners_.end() || it->second.empty()) continue;
            json ids = json::array();
            for (auto id : it->second) ids.push_back(id);
            head = "[0," + ids.dump() + "," + to_js_literal(json(item.event)) + ",";
        } else {
            head = "[1," + std::to_string(item.id) + "," + (item.ok ? "true" : "false") + ",";
        }
        const std::size_t entry = head.size() + item.json_text.size() + 1;
        if (script.size() > kDeliverHead.size() && script.size() + entry > kMaxScriptBytes) deliver(script);
        if (script.size() > kDeliverHead.size()) script += ',';
        if (script.size() == kDeliverHead.size() && entry > kMaxScriptBytes) {
            script.reserve(script.size() + entry + kDeliverTail.size());  // one allocation for a large reply
        }
        script += head;
        script += item.json_text;
        script += ']';
        std::string().swap(item.json_text);  // the queue's copy is no longer needed
    }
    deliver(script);
}

void ShellCore::on_message(std::string_view text, bool local) {
    json msg = json::parse(text, nullptr, false);
    if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_unsigned() || !msg.contains("cmd") ||
        !msg["cmd"].is_string()) {
        return;  // not a call of our bridge script
    }
    const std::uint64_t id = msg["id"].get<std::uint64_t>();
    const std::string cmd = msg["cmd"].get<std::string>();
    const json args = msg.contains("args") ? msg["args"] : json::object();
    const auto& label = context_.windows.front().label;
    auto decision = decide_access(context_.access, Call{cmd, label, label, local});
    switch (decision.route) {
        case AccessDecision::Route::refused:
            reply(id, make_error(decision.message));
            return;
        case AccessDecision::Route::shell:
            shell_command(id, cmd, args);
            return;
        case AccessDecision::Route::bridge:
            break;
    }
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder respond = [this, id, answered](CommandReply r) {
        if (answered->exchange(true)) return;  // a call is answered exactly once
        reply(id, r);
    };
    bool handled = setup_.handler && setup_.handler(*this, cmd, respond);
    if (!handled) respond(make_error(command_not_found(cmd)));
}

void ShellCore::shell_command(std::uint64_t id, const std::string& cmd, const json& args) {
    const std::string_view name = std::string_view(cmd).substr(kShellCommandPrefix.size());
    if (name == "app|version") return reply(id, json(context_.version));
    if (name == "app|name") return reply(id, json(context_.product_name));
    if (name == "app|identifier") return reply(id, json(context_.identifier));
    if (name == "event|listen") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("handler") ||
            !args["handler"].is_number_unsigned()) {
            return reply(id, make_error("invalid arguments for " + cmd));
        }
        auto handler_id = args["handler"].get<std::uint64_t>();
        listeners_[args["event"].get<std::string>()].insert(handler_id);
        return reply(id, json(handler_id));
    }
    if (name == "event|unlisten") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string() || !args.contains("eventId") ||
            !args["eventId"].is_number_unsigned()) {
            return reply(id, make_error("invalid arguments for " + cmd));
        }
        auto it = listeners_.find(args["event"].get<std::string>());
        if (it != listeners_.end()) it->second.erase(args["eventId"].get<std::uint64_t>());
        return reply(id, json(nullptr));
    }
    if (setup_.dialog && name == "dialog|message") {
        MessageBoxArgs box;
        box.message = text_arg(args, "message");
        box.title = text_arg(args, "title", context_.product_name.c_str());
        box.kind = text_arg(args, "kind", "info");
        box.ok_cancel = text_arg(args, "buttons") == "OkCancel";
        return message_box(id, box);
    }
    if (setup_.dialog && (name == "dialog|open" || name == "dialog|save")) {
        return file_dialog(id, name == "dialog|save", text_arg(args, "title", context_.product_name.c_str()));
    }
    reply(id, make_error(command_not_found(cmd)));
}

void ShellCore::leave_if_busy() {
    if (tasks_.join_finished() && wait_for_usage_uploads(std::chrono::milliseconds(0))) return;
    remove_unfinished_downloads();  // a download cut off here leaves no temporary file
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(0);
}

// ---- ShellBuilder ----

struct ShellBuilder::Impl {
    ShellSetup setup;
};

ShellBuilder::ShellBuilder() : impl_(std::make_unique<Impl>()) {}

// Never reached while worker threads run: the window leaves the process before that (leave_if_busy).
ShellBuilder::~ShellBuilder() = default;

ShellBuilder& ShellBuilder::plugin_dialog() {
    impl_->setup.dialog = true;
    return *this;
}

bool ShellBuilder::manage(std::unique_ptr<AppState> state) {
    if (impl_->setup.state) return false;
    impl_->setup.state = std::move(state);
    return true;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
    impl_->setup.handler = std::move(handler);
    return *this;
}

Result<void> ShellBuilder::run(AppContext context) {
    if (context.windows.empty() || !context.assets) return make_error("the application context has no window");
    return run_window(std::move(impl_->setup), std::move(context));
}

}  // namespace orvane
