#include "shell/core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "online/app_updater.h"
#include "online/uploader.h"
#include "shell/page_reload.h"
#include "util/json_nesting.h"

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

// The top-level members of a message that say who sent it and what it asks ({id, cmd | adopt, doc}),
// read without building anything of what is nested in it.
class MessageEnvelope final : public nlohmann::json_sax<json> {
public:
    std::optional<std::uint64_t> id;
    bool asks = false;  // a call (cmd) or an adoption (adopt)
    bool doc_given = false;          // a "doc" member, of any type
    std::optional<std::string> doc;  // its text, when it is one

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t n) override {
        if (depth_ == 1 && key_ == "id") id = n;
        if (depth_ == 1 && key_ == "adopt") asks = true;
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& text) override {
        if (depth_ == 1 && key_ == "cmd") asks = true;
        if (depth_ == 1 && key_ == "doc") doc = text;
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) key_ = name;
        if (depth_ == 1 && name == "doc") doc_given = true;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return depth_++ > 0; }  // a message is an object
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    int depth_ = 0;
    std::string key_;
};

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

bool ShellCore::enqueue(Item item, std::chrono::milliseconds& delay) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(item));
    if (drain_scheduled_) return false;
    drain_scheduled_ = true;
    const auto since = std::chrono::steady_clock::now() - last_drain_;
    delay = since < kDrainGap ? std::chrono::ceil<std::chrono::milliseconds>(kDrainGap - since)
                              : std::chrono::milliseconds{0};
    return true;
}

void ShellCore::wake(std::chrono::milliseconds delay) {
    if (!schedule_drain(delay)) {
        // No wake-up is on its way: the next item asks again (the window may also catch up by itself).
        std::lock_guard lock(queue_mutex_);
        drain_scheduled_ = false;
    }
}

void ShellCore::push(Item item) {
    std::chrono::milliseconds delay{0};
    if (enqueue(std::move(item), delay)) wake(delay);
}

template <class Items>
void ShellCore::hold_answers_locked(Items& items, bool delivered) {
    // Of the answers, all but the last kMaxKeptAnswers would go at once: they go now, without being
    // held first. (Each call of a queued answer is there: only held or owed calls are dropped.)
    std::size_t holding = 0;
    for (const auto& item : items) holding += item.serial != 0 ? 1 : 0;
    for (auto& item : items) {
        if (item.serial == 0) continue;
        const bool keep = holding-- <= kMaxKeptAnswers;
        auto it = calls_.find(item.serial);
        if (it == calls_.end()) continue;
        if (keep) {
            hold_answer_locked(it->second, std::move(item.json_text), item.ok, delivered);
        } else {
            erase_call_locked(it);
        }
    }
}

// Hands `script` (the head and at least one entry) to the page and starts the next one. The answers
// of program commands in it (`handed`) are held from now on until the page confirms it took them,
// but for those that would go at once, whose calls go now.
void ShellCore::deliver(std::string& script, Handed& handed) {
    if (script.size() == kDeliverHead.size()) return;
    script += kDeliverTail;
    if (!handed.held.empty() || !handed.dropped.empty()) {
        std::lock_guard lock(calls_mutex_);
        for (auto serial : handed.dropped) {
            auto it = calls_.find(serial);
            if (it != calls_.end()) erase_call_locked(it);
        }
        handed.dropped.clear();
        hold_answers_locked(handed.held, true);
        handed.held.clear();
    }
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
    // The answers of program commands are held once handed over, until the page confirms them; only
    // the last kMaxKeptAnswers would stay held, so the others go as they are handed over.
    std::size_t answers = 0;
    for (const auto& item : items) answers += item.serial != 0 ? 1 : 0;
    Handed handed;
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
        if (script.size() > kDeliverHead.size() && script.size() + entry > kMaxScriptBytes) deliver(script, handed);
        if (script.size() > kDeliverHead.size()) script += ',';
        if (script.size() == kDeliverHead.size() && entry > kMaxScriptBytes) {
            script.reserve(script.size() + entry + kDeliverTail.size());  // one allocation for a large reply
        }
        script += head;
        script += item.json_text;
        script += ']';
        if (item.serial != 0 && answers-- <= kMaxKeptAnswers) {
            handed.held.push_back(std::move(item));  // its text is held until the page confirms it
        } else {
            if (item.serial != 0) handed.dropped.push_back(item.serial);
            std::string().swap(item.json_text);  // the queue's copy is no longer needed
        }
    }
    deliver(script, handed);
}

void ShellCore::on_message(std::string_view text, bool local) {
    // Copies, dumps and comparisons of a value walk it recursively: a message nested deeper than any
    // of our page's is never built, let alone walked.
    if (!json_nesting_within(text, kMaxMessageDepth)) return refuse_deep_message(text, local);
    json msg = json::parse(text, nullptr, false);
    if (!msg.is_object()) return;
    if (local) {
        // Our page's messages name the document that sent them: one that went (a hung page is left
        // behind on a reload, and may still post) has nothing more to ask or confirm.
        const auto doc = msg.find("doc");
        if (!is_current_document(doc != msg.end(), doc != msg.end() ? doc->get_ptr<const std::string*>() : nullptr)) {
            return;
        }
    }
    if (msg.contains("taken")) {
        if (local) calls_taken(msg["taken"]);
        return;
    }
    if (!msg.contains("id") || !msg["id"].is_number_unsigned()) return;
    const std::uint64_t id = msg["id"].get<std::uint64_t>();
    if (local && msg.contains("adopt") && msg["adopt"].is_number_unsigned()) {
        return adopt_call(id, msg["adopt"].get<std::uint64_t>());
    }
    if (!msg.contains("cmd") || !msg["cmd"].is_string()) return;  // not a call of our bridge script
    if (local) {
        std::lock_guard lock(calls_mutex_);
        document_started_locked();
    }
    const std::string cmd = msg["cmd"].get<std::string>();
    static const json kNoArgs = json::object();
    const auto given = msg.find("args");
    const json& args = given == msg.end() ? kNoArgs : *given;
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
        RunningCall& call = calls_[serial];
        call.serial = serial;
        call.cmd = cmd;
        call.document = document_;
        call.page_id = id;
        current_calls_.push_back(&call);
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
    if (handled || answered->exchange(true)) return;
    // No such command: answered at once, and never kept or named as one the page is owed. Nothing
    // else saw the call: page changes run on this thread too.
    {
        std::lock_guard lock(calls_mutex_);
        erase_call_locked(calls_.find(serial));
    }
    reply(id, make_error(command_not_found(cmd)));
}

bool ShellCore::is_current_document(bool given, const std::string* doc) const {
    if (!given) return document_token_.empty();
    return doc && *doc == document_token_;
}

void ShellCore::refuse_deep_message(std::string_view text, bool local) {
    MessageEnvelope envelope;
    if (!json::sax_parse(text, &envelope) || !envelope.id || !envelope.asks) return;
    if (local && !is_current_document(envelope.doc_given, envelope.doc ? &*envelope.doc : nullptr)) return;
    reply(*envelope.id, make_error("调用的参数嵌套过深（超过 " + std::to_string(kMaxMessageDepth) + " 层）"));
}

void ShellCore::page_changed(std::string_view address) {
    document_gone();
    // The committed address says which document this is (reload_address): the one that is shown is
    // the one that is heard, also after the history or the page's own navigation brought it there.
    document_token_ = query_value(address, "doc");
}

void ShellCore::document_gone() {
    listeners_.clear();
    std::lock_guard calls_lock(calls_mutex_);
    // What is queued was meant for the document that is gone: its events go with it, the answers
    // to its commands are held for the next one to adopt.
    std::deque<Item> queued;
    {
        std::lock_guard lock(queue_mutex_);
        queued.swap(queue_);
    }
    hold_answers_locked(queued, false);
    // The calls of the document that went are owed from now on, each found by its id.
    for (RunningCall* call = current_calls_.head; call != nullptr; call = call->next) {
        owed_by_page_id_.emplace(call->page_id, call);
    }
    owed_calls_.take_all(current_calls_);
    ++document_;
    document_started_ = false;
}

void ShellCore::CallChain::push_back(RunningCall* call) {
    call->prev = tail;
    call->next = nullptr;
    (tail ? tail->next : head) = call;
    tail = call;
}

void ShellCore::CallChain::remove(RunningCall* call) {
    (call->prev ? call->prev->next : head) = call->next;
    (call->next ? call->next->prev : tail) = call->prev;
    call->prev = call->next = nullptr;
}

void ShellCore::CallChain::take_all(CallChain& from) {
    if (!from.head) return;
    from.head->prev = tail;
    (tail ? tail->next : head) = from.head;
    tail = from.tail;
    from.head = from.tail = nullptr;
}

void ShellCore::document_started_locked() {
    if (document_started_) return;
    document_started_ = true;
    if (!owed_by_page_id_.empty()) owed_by_page_id_.clear();
    for (RunningCall* call = owed_calls_.head; call != nullptr;) {
        RunningCall* next = call->next;
        unhold_locked(*call);
        calls_.erase(call->serial);
        call = next;
    }
    owed_calls_ = CallChain{};
}

void ShellCore::erase_call_locked(CallMap::iterator it) {
    RunningCall& call = it->second;
    unhold_locked(call);
    if (call.document == document_) {
        current_calls_.remove(&call);
    } else {
        owed_calls_.remove(&call);
        for (auto [p, end] = owed_by_page_id_.equal_range(call.page_id); p != end; ++p) {
            if (p->second == &call) {
                owed_by_page_id_.erase(p);
                break;
            }
        }
    }
    calls_.erase(it);
}

void ShellCore::unhold_locked(RunningCall& call) {
    if (call.state == RunningCall::State::held) held_.erase(call.held_at);
    call.state = RunningCall::State::running;
}

void ShellCore::hold_answer_locked(RunningCall& call, std::string answer, bool ok, bool delivered) {
    unhold_locked(call);
    call.state = RunningCall::State::held;
    call.delivered = delivered;
    call.ok = ok;
    call.answer = std::move(answer);
    call.held_at = held_.insert(held_.end(), &call);
    // The newest is never the one to go.
    while (held_.size() > kMaxKeptAnswers) erase_call_locked(calls_.find(held_.front()->serial));
}

std::vector<const ShellCore::RunningCall*> ShellCore::owed_calls_locked() const {
    std::vector<const RunningCall*> owed;
    for (const RunningCall* call = owed_calls_.head; call != nullptr; call = call->next) owed.push_back(call);
    // The most recent (the highest serials), oldest first.
    std::sort(owed.begin(), owed.end(), [](const RunningCall* a, const RunningCall* b) { return a->serial < b->serial; });
    if (owed.size() > kMaxNamedCalls) owed.erase(owed.begin(), owed.end() - kMaxNamedCalls);
    return owed;
}

std::vector<std::pair<std::string, std::uint64_t>> ShellCore::calls_running() const {
    std::lock_guard lock(calls_mutex_);
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const RunningCall* call : owed_calls_locked()) out.emplace_back(call->cmd, call->page_id);
    return out;
}

std::string ShellCore::reload_address(std::string start) {
    document_gone();
    std::vector<std::pair<std::string, std::uint64_t>> named;
    {
        std::lock_guard lock(calls_mutex_);
        const auto owed = owed_calls_locked();
        // What is not named cannot be adopted: it goes now, not with the next document's first call.
        const std::uint64_t oldest_named = owed.empty() ? 0 : owed.front()->serial;
        for (RunningCall* call = owed_calls_.head; call != nullptr;) {
            RunningCall* next = call->next;
            if (call->serial < oldest_named) erase_call_locked(calls_.find(call->serial));
            call = next;
        }
        for (const RunningCall* call : owed) named.emplace_back(call->cmd, call->page_id);
    }
    document_token_ = "d" + std::to_string(++token_serial_);
    return recovered_page_address(std::move(start), document_token_, named);
}

void ShellCore::finish_call(std::uint64_t serial, const CommandReply& r) {
    // Written out before the lock: a scan's answer can take a while, and the page's calls wait for it.
    Item item = reply_item(0, r);
    item.serial = serial;
    bool wake_up = false;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(calls_mutex_);
        auto it = calls_.find(serial);
        if (it == calls_.end()) return;  // its document went and the next one did not want it
        RunningCall& call = it->second;
        if (call.document != document_) {
            hold_answer_locked(call, std::move(item.json_text), item.ok, false);  // owed to a page not there yet
            return;
        }
        // Queued under the calls' lock: a page change either comes before (and finds the call owed)
        // or after (and finds the answer in the queue).
        item.id = call.page_id;
        call.state = RunningCall::State::queued;
        wake_up = enqueue(std::move(item), delay);
    }
    if (wake_up) wake(delay);
}

void ShellCore::adopt_call(std::uint64_t id, std::uint64_t old_id) {
    bool found = false;
    bool wake_up = false;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(calls_mutex_);
        auto p = owed_by_page_id_.find(old_id);
        if (p != owed_by_page_id_.end()) {
            found = true;
            RunningCall& call = *p->second;
            owed_by_page_id_.erase(p);
            owed_calls_.remove(&call);
            current_calls_.push_back(&call);
            call.document = document_;
            call.page_id = id;
            if (call.state == RunningCall::State::held) {
                unhold_locked(call);
                Item item;
                item.id = id;
                item.ok = call.ok;
                item.serial = call.serial;
                item.json_text = std::move(call.answer);
                call.answer = std::string();
                call.state = RunningCall::State::queued;
                call.delivered = false;
                wake_up = enqueue(std::move(item), delay);
            }
        }
    }
    if (!found) return reply(id, make_error("没有可接续的调用"));
    if (wake_up) wake(delay);
}

void ShellCore::calls_taken(const json& ids) {
    if (!ids.is_array()) return;
    std::lock_guard lock(calls_mutex_);
    for (const auto& id : ids) {
        if (!id.is_number_unsigned()) continue;
        const auto page_id = id.get<std::uint64_t>();
        // Only a held answer handed to this document waits for its confirmation: a few at most.
        for (RunningCall* call : held_) {
            if (call->document == document_ && call->page_id == page_id && call->delivered) {
                erase_call_locked(calls_.find(call->serial));
                break;
            }
        }
    }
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
