#pragma once
// What both windows share: the managed state and the command handler, the routing of the page's
// calls (the program's commands to the bridge, the shell's own `plugin:` commands here), the worker
// threads of the asynchronous commands, and the one FIFO queue of replies and events.
//
// Threads: the window's main (UI) thread owns the listener registry and runs every page call and
// every drain. Replies and events may be produced on any thread; they wait in the queue until the
// window runs `drain()` on its main thread, so the page receives them in the order they were
// produced: every event of a scan precedes the scan's reply. Everything queued at one drain goes to
// the page in one script call (several when it is very large). The queue's lock is never held while
// a script is handed to the page.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_bridge.h"
#include "shell/app.h"
#include "shell/context.h"

namespace orvane {

// Worker threads for the asynchronous commands; each finished thread is joined on the next start.
class TaskRunner {
public:
    void spawn(std::function<void()> task);
    // Joins every finished thread; true when none is running any more.
    bool join_finished();

private:
    struct Slot {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_locked();
    std::mutex mutex_;
    std::list<Slot> tasks_;
};

// What the builder collected before the window is built.
struct ShellSetup {
    bool dialog = false;
    std::unique_ptr<AppState> state;
    CommandHandler handler;
};

// The arguments of "plugin:dialog|message".
struct MessageBoxArgs {
    std::string message;
    std::string title;
    std::string kind;  // "info", "warning" or "error"
    bool ok_cancel = false;
};

class ShellCore : public CommandHost, public EventSink {
public:
    ShellCore(ShellSetup setup, AppContext context);
    ~ShellCore() override = default;
    ShellCore(const ShellCore&) = delete;
    ShellCore& operator=(const ShellCore&) = delete;

    // ---- CommandHost ----
    AppState* managed_state() override { return setup_.state.get(); }
    EventSink& events() override { return *this; }
    void spawn(std::function<void()> task) override { tasks_.spawn(std::move(task)); }

    // ---- EventSink: any thread ----
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;

    // Any thread: answers the page's call `id`.
    void reply(std::uint64_t id, const CommandReply& reply);

    // Main thread: one message of the bridge script (the JSON text of {id, cmd, args}, of {id, adopt}
    // or of {taken} below, each with the sending document's token as "doc", see reload_address);
    // `local` when it comes from the page served under our own origin. Anything else, and every
    // message of our page with another token than the current document's, is ignored. A message
    // nested deeper than kMaxMessageDepth is never walked: a call is answered with an error, anything
    // else ignored.
    void on_message(std::string_view text, bool local);
    // Main thread: the window committed a new document at `address`. It starts without listeners,
    // and its messages are the ones heard from now on: those that carry the token of that address
    // ("doc" in its query, "" when there is none), whatever brought the window there (a reload of
    // ours, the page's own navigation, the history). Everything the document before it was still owed
    // (see calls_running) waits for the new one to adopt it.
    void page_changed(std::string_view address);
    // Main thread: hands the page everything queued, in order.
    void drain();

    // What the documents that went were still owed: each program command that was running, answered
    // but not yet handed over, or handed over but never confirmed as taken, as {command name, call id}
    // with the id that the document owning it last knew; the most recent kMaxNamedCalls of them, oldest
    // first. A page loaded again after a crash is told them, and adopts each once ({id, adopt: call
    // id}): the answer comes as the answer to its adopting call, now or when it is there. Whatever the
    // current document was told and did not adopt is dropped once it makes a call of its own; a
    // document that went before it made any passes them on to the next one.
    std::vector<std::pair<std::string, std::uint64_t>> calls_running() const;

    // Main thread, when the window loads its page again after a failure: the document is gone from
    // now on (as at page_changed), and the address of the page to load in its place. It names what the
    // documents that went were owed (calls_running; older calls beyond those are dropped) and a token
    // of its own for the new document ("doc"), which its bridge script sends with every message:
    // messages of a document that went (a hung one may still post) are ignored from now on.
    std::string reload_address(std::string start);

    const AppContext& context() const { return context_; }
    bool dialog_enabled() const { return setup_.dialog; }

    // After the window closed: when commands or usage uploads still run, they cannot be cancelled
    // and would outlive the objects they use, so the process ends here without running destructors
    // under them. Returns when nothing runs any more.
    void leave_if_busy();

    // While items keep coming, drains are spaced by this gap: the window and the page get their turn
    // between two drains, and a flood of events reaches the page in a few large script calls rather
    // than one call per event. The first item after a quiet spell goes at once.
    static constexpr std::chrono::milliseconds kDrainGap{10};
    // One script call carries at most about this much; a larger backlog goes in several calls, in order.
    static constexpr std::size_t kMaxScriptBytes = 4u << 20;

    // An answer of a program command outlives its delivery until the page confirms it took it
    // ({taken: [call ids]}, which the bridge script sends after each batch): a document that went
    // before confirming leaves it owed to the next one. Answers held that way (delivered and not
    // confirmed, or come while no document could take them) are bounded: the most recent this many.
    static constexpr std::size_t kMaxKeptAnswers = 4;
    // The most calls a reload address names: the page runs a handful of commands at a time.
    static constexpr std::size_t kMaxNamedCalls = 16;
    // The deepest nesting of arrays and objects taken in a message: our page's are three deep.
    static constexpr int kMaxMessageDepth = 64;

protected:
    // Any thread: run `drain()` on the main thread after `delay` (zero: as soon as possible). Called
    // at most once until that drain has started, or until it returned false: the wake-up could not be
    // scheduled, and the next item pushed asks again.
    virtual bool schedule_drain(std::chrono::milliseconds delay) = 0;
    // Main thread: runs the script in the page; false when there is no page any more.
    virtual bool run_page_script(const std::string& script) = 0;
    // Main thread: the dialog plugin's message box and file dialogs. Each answers the call `id`
    // exactly once through `reply`, now or later: true/false for the box (OK pressed), the chosen
    // path or null for a file dialog.
    virtual void message_box(std::uint64_t id, const MessageBoxArgs& args) = 0;
    virtual void file_dialog(std::uint64_t id, bool save, const std::string& title) = 0;
    // Any thread: told of every event as it is emitted (the test harness times them).
    virtual void event_emitted(const std::string& /*event*/) {}

private:
    struct Item {
        bool is_event = false;
        std::uint64_t id = 0;  // reply: the call's id
        bool ok = false;
        std::uint64_t serial = 0;  // the answer of a program's command: its call (see calls_), else 0
        std::string event;
        std::string json_text;
    };
    static Item reply_item(std::uint64_t id, const CommandReply& reply);
    // Puts `item` in the queue; true when a wake-up is to be asked for (wake, with no lock held).
    bool enqueue(Item item, std::chrono::milliseconds& delay);
    void wake(std::chrono::milliseconds delay);
    void push(Item item);
    // The answers of program commands in a script: those to hold, and the calls of those that go.
    struct Handed {
        std::vector<Item> held;
        std::vector<std::uint64_t> dropped;
    };
    void deliver(std::string& script, Handed& handed);
    void shell_command(std::uint64_t id, const std::string& cmd, const nlohmann::ordered_json& args);
    // Any thread: a command's answer, to the document that is to have it.
    void finish_call(std::uint64_t serial, const CommandReply& reply);
    void adopt_call(std::uint64_t id, std::uint64_t old_id);
    void calls_taken(const nlohmann::ordered_json& ids);

    // The program's commands from their start until their answer was taken by a page, or dropped.
    // Keyed by a serial number of ours (page ids of two documents may meet); `page_id` is the call's
    // id in the document that owns it (a new one's, once adopted). Every decision about an answer
    // (queue it, hold it, hand it to an adopting call, drop it) is taken under calls_mutex_, and an
    // answer of the current document enters the queue under that lock: a page change cannot fall
    // between the two.
    struct RunningCall {
        enum class State {
            running,    // no answer yet
            queued,     // the answer waits in queue_ for the current document
            held,       // the answer is in `answer`: not yet handed over, or handed over and not confirmed
        };
        std::uint64_t serial = 0;
        std::string cmd;
        std::uint64_t document = 0;
        std::uint64_t page_id = 0;
        State state = State::running;
        bool delivered = false;       // held: handed to its document, which has not confirmed it yet
        bool ok = false;              // held: the answer's kind and JSON text
        std::string answer;
        // Its neighbours in its document's chain (CallChain); held: its place in held_.
        RunningCall* prev = nullptr;
        RunningCall* next = nullptr;
        std::list<RunningCall*>::iterator held_at;
    };
    using CallMap = std::unordered_map<std::uint64_t, RunningCall>;
    // Calls in the order they came there, linked through the calls themselves (whose places in
    // calls_ stay put): taking one out, or moving all to another chain, touches no other.
    struct CallChain {
        RunningCall* head = nullptr;
        RunningCall* tail = nullptr;
        void push_back(RunningCall* call);
        void remove(RunningCall* call);
        void take_all(CallChain& from);
    };
    // Main thread: the document is gone; what it was owed waits for the next one.
    void document_gone();
    // Main thread: whether a message of our page is the current document's, by its "doc" member
    // (`given`: there is one; `doc`: its text, null when it is not a string).
    bool is_current_document(bool given, const std::string* doc) const;
    // Main thread: a message nested too deep; a call in it is answered with an error.
    void refuse_deep_message(std::string_view text, bool local);
    // Under calls_mutex_: the current document made a call of its own; what it was told and did not
    // adopt goes.
    void document_started_locked();
    // Under calls_mutex_: the call holds `answer` outside the queue; the oldest such answers beyond
    // kMaxKeptAnswers go, with their calls.
    void hold_answer_locked(RunningCall& call, std::string answer, bool ok, bool delivered);
    // Under calls_mutex_: hold_answer_locked for each answer of a program's command in `items`, in order
    // (`delivered`: handed to the current document). Those that would go at once go without being held.
    template <class Items>
    void hold_answers_locked(Items& items, bool delivered);
    // Under calls_mutex_: a call out of calls_ and every index.
    void erase_call_locked(CallMap::iterator it);
    void unhold_locked(RunningCall& call);
    // Under calls_mutex_: the calls of documents that went, the most recent kMaxNamedCalls (by serial).
    std::vector<const RunningCall*> owed_calls_locked() const;

    ShellSetup setup_;
    AppContext context_;
    TaskRunner tasks_;

    std::mutex queue_mutex_;
    std::deque<Item> queue_;
    bool drain_scheduled_ = false;
    std::chrono::steady_clock::time_point last_drain_;  // under queue_mutex_

    // Main thread only: event name -> listener ids of the current page.
    std::map<std::string, std::set<std::uint64_t>> listeners_;

    mutable std::mutex calls_mutex_;
    std::uint64_t document_ = 0;      // under calls_mutex_
    bool document_started_ = false;   // under calls_mutex_: the current document made a call
    std::uint64_t call_serial_ = 0;
    CallMap calls_;
    // So that no step of a call walks the others, however many there are: the calls of the current
    // document and those owed by the documents that went; the owed ones by the id their document
    // knew them under (ids of two documents may meet), for an adoption; the held answers, oldest
    // first (a confirmation looks among these few).
    CallChain current_calls_;
    CallChain owed_calls_;
    std::unordered_multimap<std::uint64_t, RunningCall*> owed_by_page_id_;
    std::list<RunningCall*> held_;

    // Main thread only: the token of the current document ("" for one without) and the last one made.
    std::string document_token_;
    std::uint64_t token_serial_ = 0;
};

// The window of this platform: builds it from the context, serves the page and runs the event loop
// until the window closes. The error is the shell's description of why it could not.
Result<void> run_window(ShellSetup setup, AppContext context);

}  // namespace orvane
