// The desktop shell over GTK 3 and WebKitGTK: one window, the page served from memory under our
// own scheme, and the page bridge.
//
// Threads: the GTK main thread owns every widget, the web view and the listener registry. Commands
// that run long go to worker threads. Replies and events come back through one FIFO queue drained on
// the main thread, so the page receives them in the order they were produced: every event of a scan
// precedes the scan's reply. The drain runs at the main context's default priority: an idle source
// would starve for seconds while the page animates, since the loop is then never idle. Everything
// queued at one drain goes to the page in one script call. The queue's lock is never held while a
// script is handed to the web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "online/app_updater.h"
#include "online/uploader.h"
#include "shell/app.h"
#include "shell/page_bridge.js.h"
#include "shell/scheme.h"
#include "shell/web_setup.h"

#ifdef ORVANE_TEST_HARNESS
#include "shell/test_harness.h"
#endif

namespace orvane {

using json = nlohmann::ordered_json;

namespace {

// JSON text with every character beyond ASCII written as an escape: the page then receives the script
// as 8-bit text, which WebKit copies, hands over and parses at half the size of the 16-bit text that
// Chinese characters would otherwise make of the whole script.
std::string to_js_literal(const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// Worker threads for the asynchronous commands; each finished thread is joined on the next start.
class TaskRunner {
public:
    void spawn(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        reap_locked();
        auto& slot = tasks_.emplace_back();
        slot.done = std::make_shared<std::atomic<bool>>(false);
        slot.thread = std::thread([task = std::move(task), done = slot.done] {
            task();
            done->store(true);
        });
    }
    // Joins every finished thread; true when none is running any more.
    bool join_finished() {
        std::lock_guard lock(mutex_);
        reap_locked();
        return tasks_.empty();
    }

private:
    struct Slot {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_locked() {
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::mutex mutex_;
    std::list<Slot> tasks_;
};

}  // namespace

struct ShellBuilder::Impl final : CommandHost, EventSink {
    bool dialog = false;
    std::unique_ptr<AppState> state;
    CommandHandler handler;
    AppContext context;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    TaskRunner tasks;

    // The queue of replies and events, and whether a drain is scheduled.
    struct Item {
        bool is_event = false;
        std::uint64_t id = 0;  // reply: the call's id
        bool ok = false;
        std::string event;
        std::string json_text;
    };
    std::mutex queue_mutex;
    std::deque<Item> queue;
    bool drain_scheduled = false;
    std::chrono::steady_clock::time_point last_drain;  // under queue_mutex

    // Main thread only: event name -> listener ids of the current page.
    std::map<std::string, std::set<std::uint64_t>> listeners;

    // ---- CommandHost ----
    AppState* managed_state() override { return state.get(); }
    EventSink& events() override { return *this; }
    void spawn(std::function<void()> task) override { tasks.spawn(std::move(task)); }

    // ---- EventSink: any thread ----
    void emit(const std::string& event, const json& payload) override {
#ifdef ORVANE_TEST_HARNESS
        test_harness_event_emitted(event.c_str());
#endif
        Item item;
        item.is_event = true;
        item.event = event;
        item.json_text = to_js_literal(payload);
        push(std::move(item));
    }

    void reply(std::uint64_t id, const CommandReply& r) {
        Item item;
        item.id = id;
        item.ok = r.ok();
        // A rejection carries the bare message string.
        item.json_text = r.ok() ? to_js_literal(r.value()) : to_js_literal(json(r.error()));
        push(std::move(item));
    }

    // While items keep coming, drains are spaced by this gap: the window and the page get their turn
    // between two drains, and a flood of events reaches the page in a few large script calls rather
    // than one call per event. The first item after a quiet spell goes at once.
    static constexpr std::chrono::milliseconds kDrainGap{10};
    // One script call carries at most about this much; a larger backlog goes in several calls, in order.
    static constexpr std::size_t kMaxScriptBytes = 4u << 20;

    void push(Item item) {
        bool schedule = false;
        guint delay_ms = 0;
        {
            std::lock_guard lock(queue_mutex);
            queue.push_back(std::move(item));
            if (!drain_scheduled) {
                drain_scheduled = schedule = true;
                const auto since = std::chrono::steady_clock::now() - last_drain;
                if (since < kDrainGap) {
                    delay_ms = static_cast<guint>(
                        std::chrono::ceil<std::chrono::milliseconds>(kDrainGap - since).count());
                }
            }
        }
        if (!schedule) return;
        if (delay_ms == 0) {
            g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain_cb, this, nullptr);
        } else {
            g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, &Impl::drain_cb, this, nullptr);
        }
    }

    static gboolean drain_cb(gpointer data) {
        static_cast<Impl*>(data)->drain();
        return G_SOURCE_REMOVE;
    }

    // A bare call with a JSON argument: the script engine reads that form with its JSON reader, much
    // faster than a general script. The bridge script stands in every page of ours. The script is built
    // in one buffer: a reply of 100,000 results is some 15 MB, and every copy of it costs.
    static constexpr std::string_view kDeliverHead = "window.__ORVANE__.__deliver([";
    static constexpr std::string_view kDeliverTail = "]);";

    // Hands `script` (the head and at least one entry) to the page and starts the next one.
    void deliver(std::string& script) {
        if (script.size() == kDeliverHead.size()) return;
        script += kDeliverTail;
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        script.assign(kDeliverHead);
    }

    // Hands the page everything queued, in order: [0, listener ids, event, payload] for an event and
    // [1, call id, ok, value] for a reply (see the bridge script's __deliver).
    void drain() {
        std::deque<Item> items;
        {
            std::lock_guard lock(queue_mutex);
            items.swap(queue);
            drain_scheduled = false;
            last_drain = std::chrono::steady_clock::now();
        }
        if (!view) return;
        std::string script(kDeliverHead);
        for (auto& item : items) {
            std::string head;
            if (item.is_event) {
                auto it = listeners.find(item.event);
                if (it == listeners.end() || it->second.empty()) continue;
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

    // ---- the page's calls, on the main thread ----
    bool page_is_local() const {
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        if (!uri) return false;
        std::string_view u(uri);
        std::string prefix = std::string(kAssetOrigin) + "/";
        return u.substr(0, prefix.size()) == prefix;
    }

    void on_message(const std::string& text) {
        json msg = json::parse(text, nullptr, false);
        if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_unsigned() || !msg.contains("cmd") ||
            !msg["cmd"].is_string()) {
            return;  // not a call of our bridge script
        }
        const std::uint64_t id = msg["id"].get<std::uint64_t>();
        const std::string cmd = msg["cmd"].get<std::string>();
        const json args = msg.contains("args") ? msg["args"] : json::object();
        const auto& label = context.windows.front().label;
        auto decision = decide_access(context.access, Call{cmd, label, label, page_is_local()});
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
        bool handled = handler && handler(*this, cmd, respond);
        if (!handled) respond(make_error(command_not_found(cmd)));
    }

    void shell_command(std::uint64_t id, const std::string& cmd, const json& args) {
        const std::string_view name = std::string_view(cmd).substr(kShellCommandPrefix.size());
        if (name == "app|version") return reply(id, json(context.version));
        if (name == "app|name") return reply(id, json(context.product_name));
        if (name == "app|identifier") return reply(id, json(context.identifier));
        if (name == "event|listen") {
            if (!args.is_object() || !args.contains("event") || !args["event"].is_string() ||
                !args.contains("handler") || !args["handler"].is_number_unsigned()) {
                return reply(id, make_error("invalid arguments for " + cmd));
            }
            auto handler_id = args["handler"].get<std::uint64_t>();
            listeners[args["event"].get<std::string>()].insert(handler_id);
            return reply(id, json(handler_id));
        }
        if (name == "event|unlisten") {
            if (!args.is_object() || !args.contains("event") || !args["event"].is_string() ||
                !args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
                return reply(id, make_error("invalid arguments for " + cmd));
            }
            auto it = listeners.find(args["event"].get<std::string>());
            if (it != listeners.end()) it->second.erase(args["eventId"].get<std::uint64_t>());
            return reply(id, json(nullptr));
        }
        if (dialog && name == "dialog|message") return message_dialog(id, args);
        if (dialog && (name == "dialog|open" || name == "dialog|save")) return file_dialog(id, name == "dialog|save", args);
        reply(id, make_error(command_not_found(cmd)));
    }

    static std::string text_arg(const json& args, const char* key, const char* fallback = "") {
        if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
        return fallback;
    }

    struct DialogCall {
        Impl* self;
        std::uint64_t id;
        bool ok_cancel;
    };

    void message_dialog(std::uint64_t id, const json& args) {
        const std::string kind = text_arg(args, "kind", "info");
        const bool ok_cancel = text_arg(args, "buttons") == "OkCancel";
        GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : (ok_cancel ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO);
        GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, type,
                                              ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                              text_arg(args, "message").c_str());
        gtk_window_set_title(GTK_WINDOW(d), text_arg(args, "title", context.product_name.c_str()).c_str());
        auto* call = new DialogCall{this, id, ok_cancel};
        g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                             auto* c = static_cast<DialogCall*>(data);
                             c->self->reply(c->id, json(response == GTK_RESPONSE_OK));
                             delete c;
                             gtk_widget_destroy(GTK_WIDGET(dlg));
                         }),
                         call);
        gtk_widget_show(d);
    }

    void file_dialog(std::uint64_t id, bool save, const json& args) {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            text_arg(args, "title", context.product_name.c_str()).c_str(), GTK_WINDOW(window),
            save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        auto* call = new DialogCall{this, id, false};
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer data) {
                             auto* c = static_cast<DialogCall*>(data);
                             json value = nullptr;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
                                     value = std::string(f);
                                     g_free(f);
                                 }
                             }
                             c->self->reply(c->id, value);
                             delete c;
                             g_object_unref(dlg);
                         }),
                         call);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    // ---- GTK callbacks ----
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        static_cast<Impl*>(data)->on_message(text);
        g_free(text);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        AssetResponse response{404, "text/plain", "Not Found"};
        GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
        if (uri) {
            const char* host = g_uri_get_host(uri);
            if (host && std::string_view(host) == "localhost") {
                response = serve_asset(*self->context.assets, g_uri_get_path(uri));
            }
            g_uri_unref(uri);
        }
        GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
        webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status),
                                              response.status == 200 ? "OK" : "Not Found");
        webkit_uri_scheme_response_set_content_type(r, response.content_type.c_str());
        // The type also as a response header, as the page's fetch sees it; no other header.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
        webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, r);
        g_object_unref(r);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        const std::string prefix = std::string(kAssetOrigin) + "/";
        const bool ours = uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
        // One window only, and only our own page in it.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A new document starts without listeners.
        if (event == WEBKIT_LOAD_COMMITTED) self->listeners.clear();
#ifdef ORVANE_TEST_HARNESS
        if (event == WEBKIT_LOAD_FINISHED) test_harness_page_loaded(self->view, GTK_WINDOW(self->window));
#endif
    }

    Result<void> run_loop() {
        // Before GTK starts its threads: this may set environment variables.
        prepare_web_processes(has_render_node());
        int argc = 0;
        char** argv = nullptr;
        if (!gtk_init_check(&argc, &argv)) {
            const char* display = std::getenv("DISPLAY");
            return make_error(std::string("failed to open the display") + (display ? std::string(" ") + display : ""));
        }
        if (context.windows.empty() || !context.assets) return make_error("the application context has no window");
        const WindowConfig& wc = context.windows.front();

        WebKitWebContext* web_context = new_page_web_context();
        webkit_web_context_register_uri_scheme(web_context, kAssetScheme, &Impl::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-received::orvane", G_CALLBACK(&Impl::on_script_message), this);
        webkit_user_content_manager_register_script_message_handler(content, "orvane");
        WebKitUserScript* bridge = webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, bridge);
        webkit_user_script_unref(bridge);
        if (dialog) {
            WebKitUserScript* ds = webkit_user_script_new(kDialogScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, ds);
            webkit_user_script_unref(ds);
        }
#ifdef ORVANE_TEST_HARNESS
        test_harness_setup(content);
#endif

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
        g_object_unref(content);
        g_object_unref(web_context);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_javascript(settings, TRUE);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window, wc.label.c_str());
        gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
        gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
        if (wc.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        if (!context.icon_rgba.empty()) {
            GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                       context.icon_size, context.icon_size, context.icon_size * 4,
                                                       nullptr, nullptr);
            gtk_window_set_icon(GTK_WINDOW(window), icon);
            g_object_unref(icon);
        }
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             self->view = nullptr;
                             self->window = nullptr;
                             gtk_main_quit();
                         }),
                         this);

        const std::string start = std::string(kAssetOrigin) + "/" + wc.start_page;
        webkit_web_view_load_uri(view, start.c_str());
        if (wc.visible) gtk_widget_show_all(window);
        gtk_main();
        return {};
    }
};

ShellBuilder::ShellBuilder() : impl_(std::make_unique<Impl>()) {}

// Never reached while worker threads run: run() leaves the process before that (see below).
ShellBuilder::~ShellBuilder() = default;

ShellBuilder& ShellBuilder::plugin_dialog() {
    impl_->dialog = true;
    return *this;
}

bool ShellBuilder::manage(std::unique_ptr<AppState> state) {
    if (impl_->state) return false;
    impl_->state = std::move(state);
    return true;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
    impl_->handler = std::move(handler);
    return *this;
}

Result<void> ShellBuilder::run(AppContext context) {
    impl_->context = std::move(context);
    auto r = impl_->run_loop();
    if (!r) return r;
    // The window is closed. Commands and usage uploads still running cannot be cancelled and would
    // outlive the objects they use; the process ends here without running destructors under them.
    if (!impl_->tasks.join_finished() || !wait_for_usage_uploads(std::chrono::milliseconds(0))) {
        remove_unfinished_downloads();  // a download cut off here leaves no temporary file
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(0);
    }
    return {};
}

}  // namespace orvane
