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
    // The slot is kept only once its thread runs: a thread that cannot be made throws here and
    // leaves no slot that would never finish.
    Slot slot;
    slot.done = std::make_shared<std::atomic<bool>>(false);
    slot.thread = std::thread([task = std::move(task), done = slot.done] {
        task();
        done->store(true);
    });
    tasks_.push_back(std::move(slot));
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

ShellCore::Item ShellCore::reply_item(std::uint64_t id, const CommandReply& r) {
    Item item;
    item.id = id;
    item.ok = r.ok();
    // A rejection carries the bare message string.
    item.json_text = r.ok() ? to_js_literal(r.value()) : to_js_literal(json(r.error()));
    return item;
}

void ShellCore::reply(std::uint64_t id, const CommandReply& r) { push(reply_item(id, r)); }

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
    if (schedule && !schedule_drain(delay)) {
        // No wake-up is on its way: the next item asks again (the window may also catch up by itself).
        std::lock_guard lock(queue_mutex_);
        drain_scheduled_ = false;
    }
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
    if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_unsigned()) return;
    const std::uint64_t id = msg["id"].get<std::uint64_t>();
    if (local && msg.contains("adopt") && msg["adopt"].is_number_unsigned()) {
        return adopt_call(id, msg["adopt"].get<std::uint64_t>());
    }
    if (!msg.contains("cmd") || !msg["cmd"].is_string()) return;  // not a call of our bridge script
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
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(calls_mutex_);
        serial = ++call_serial_;
        calls_[serial] = RunningCall{cmd, document_, id};
    }
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder respond = [this, serial, answered](CommandReply r) {
        if (answered->exchange(true)) return;  // a call is answered exactly once
        finish_call(serial, r);
    };
    bool handled = false;
    try {
        handled = setup_.handler && setup_.handler(*this, cmd, respond);
    } catch (const std::exception& e) {
        // The command could not start (no thread could be made, no memory): the page hears why.
        respond(make_error(std::string("内部错误: ") + e.what()));
        return;
    } catch (...) {
        respond(make_error("内部错误"));
        return;
    }
    if (!handled) respond(make_error(command_not_found(cmd)));
}

void ShellCore::page_changed() {
    listeners_.clear();
    std::lock_guard calls_lock(calls_mutex_);
    ++document_;
    // What is queued was meant for the document that is gone: its events go with it, the answers
    // to its commands wait for the new one to adopt them.
    std::deque<Item> queued;
    {
        std::lock_guard lock(queue_mutex_);
        queued.swap(queue_);
    }
    for (auto& item : queued) {
        if (item.adoptable) keep_answer_locked(std::move(item));
    }
}

void ShellCore::keep_answer_locked(Item item) {
    kept_answers_.push_back(std::move(item));
    if (kept_answers_.size() > kMaxKeptAnswers) kept_answers_.pop_front();
}

std::vector<std::pair<std::string, std::uint64_t>> ShellCore::calls_running() const {
    std::lock_guard lock(calls_mutex_);
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& entry : calls_) out.emplace_back(entry.second.cmd, entry.second.page_id);
    return out;
}

void ShellCore::finish_call(std::uint64_t serial, const CommandReply& r) {
    // Written out before the lock: a scan's answer can take a while, and the page's calls wait for it.
    Item item = reply_item(0, r);
    item.adoptable = true;
    {
        std::lock_guard lock(calls_mutex_);
        auto it = calls_.find(serial);
        if (it == calls_.end()) return;
        const RunningCall call = std::move(it->second);
        calls_.erase(it);
        item.id = call.page_id;
        if (call.document != document_) {
            keep_answer_locked(std::move(item));  // its document is gone
            return;
        }
    }
    push(std::move(item));
}

void ShellCore::adopt_call(std::uint64_t id, std::uint64_t old_id) {
    {
        std::lock_guard lock(calls_mutex_);
        for (auto it = kept_answers_.begin(); it != kept_answers_.end(); ++it) {
            if (it->id == old_id) {
                Item kept = std::move(*it);
                kept_answers_.erase(it);
                kept.id = id;
                push(std::move(kept));  // only queues: fine under this lock
                return;
            }
        }
        for (auto& entry : calls_) {
            RunningCall& call = entry.second;
            if (call.page_id == old_id && call.document != document_) {
                call.page_id = id;
                call.document = document_;
                return;
            }
        }
    }
    reply(id, make_error("没有可接续的调用"));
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
