// The GTK 3 + WebKitGTK window: the page served from memory under our own scheme, the page bridge's
// channel, and the dialog plugin's boxes. The queue, the routing and the worker threads are the
// shared core's (shell/core.h); its drains run at the main context's default priority: an idle source
// would starve for seconds while the page animates, since the loop is then never idle.
//
// A page whose web process ended, or stays unresponsive, is loaded again (shell/page_recovery.h), with
// the calls its predecessor was owed named in the address so that the new page can adopt them. A
// page that keeps failing ends the program: "启动应用失败: " and the reason on standard error, exit
// code 101. WebKit reports a hung page only while the user presses keys, so the window also asks the
// page for a sign of life on its own (PageHeartbeat). A reload the user or the page asks for is the
// window's own reload, by the same address, so that it loses nothing either.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "shell/core.h"
#include "shell/gtk/web_setup.h"
#include "shell/page_bridge.js.h"
#include "shell/page_recovery.h"
#include "shell/page_reload.h"
#include "shell/scheme.h"

#ifdef ORVANE_TEST_HARNESS
#include "shell/gtk/test_harness.h"
#endif

namespace orvane {

namespace {

class GtkShell final : public ShellCore {
public:
    using ShellCore::ShellCore;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;

private:
    bool schedule_drain(std::chrono::milliseconds delay) override {
        const guint source =
            delay.count() == 0
                ? g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain_cb, this, nullptr)
                : g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &GtkShell::drain_cb,
                                     this, nullptr);
        return source != 0;
    }

    static gboolean drain_cb(gpointer data) {
        static_cast<GtkShell*>(data)->drain();
        return G_SOURCE_REMOVE;
    }

    bool run_page_script(const std::string& script) override {
        if (!view) return false;
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return true;
    }

#ifdef ORVANE_TEST_HARNESS
    void event_emitted(const std::string& event) override { test_harness_event_emitted(event.c_str()); }
#endif

    // ---- a page that failed ----
    // The start page; loaded again (after a failure, or a reload asked for) with "?recovered=1" and the
    // calls the pages that went were owed.
    void load_page(bool recovered) {
        std::string uri = std::string(kAssetOrigin) + "/" + context().windows.front().start_page;
        if (recovered) {
            // The document shown is gone from now on: what comes for it, or waits for it, is the
            // new one's (a drain into a dead page would lose it).
            uri = reload_address(std::move(uri));
        }
        webkit_web_view_load_uri(view, uri.c_str());
    }

    void recover(PageRecovery::Action action, bool hung) {
        if (action == PageRecovery::Action::give_up) {
            fail(page_reload_failure_text(recovery_.give_up_span()));
        } else if (action == PageRecovery::Action::reload && view) {
            // The old page's answer to the heartbeat, or its failure once the process is gone, says
            // nothing about the new page.
            forget_probe();
            // A hung process would not take the new page: it is ended first (a termination we asked
            // for, which on_web_process_terminated ignores).
            if (hung) webkit_web_view_terminate_web_process(view);
            load_page(true);
        }
    }

    // The first fatal failure ends the event loop; run_loop then reports it and ends the program.
    void fail(const std::string& description) {
        if (!failure_.empty()) return;
        failure_ = description;
        stop_heartbeat();
        if (window) gtk_widget_hide(window);
        gtk_main_quit();
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // Ended at our own request (a hung page before its reload, or the view being closed).
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->view) return;
        // Crashed or killed: the back end's state is kept.
        self->recover(self->recovery_.exited(PageRecovery::Clock::now()), false);
    }

    // WebKit says once when the page's process stops answering, and once when it answers again.
    // Recovery judges a hang at its reports, so while it lasts it is reported again on the reports'
    // beat; its "answers again" is an answer like the heartbeat's.
    static constexpr guint kUnresponsiveRepeatSeconds = static_cast<guint>(PageRecovery::kReportEvery.count());

    static void on_responsiveness(WebKitWebView* v, GParamSpec*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (!self->view) return;
        if (webkit_web_view_get_is_web_process_responsive(v)) {
            self->stop_unresponsive_reports();
            self->recovery_.answered(PageRecovery::Clock::now());
            return;
        }
        if (self->unresponsive_timer_ == 0) {
            self->unresponsive_timer_ =
                g_timeout_add_seconds(kUnresponsiveRepeatSeconds, &GtkShell::on_unresponsive_tick, self);
        }
        self->report_unresponsive();
    }

    static gboolean on_unresponsive_tick(gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (!self->view || webkit_web_view_get_is_web_process_responsive(self->view)) {
            self->unresponsive_timer_ = 0;
            return G_SOURCE_REMOVE;
        }
        self->report_unresponsive();
        return G_SOURCE_CONTINUE;
    }

    void report_unresponsive() { recover(recovery_.unresponsive(PageRecovery::Clock::now()), true); }

    void stop_unresponsive_reports() {
        if (unresponsive_timer_ != 0) g_source_remove(unresponsive_timer_);
        unresponsive_timer_ = 0;
    }

    // The window's own heartbeat (PageHeartbeat): each tick sends a tiny script while none is in
    // flight, and reports the page unresponsive while one sent a tick ago is still unanswered, the
    // same report as WebKit's own, which stays a second source.
    struct Probe {
        GtkShell* self;
        std::uint64_t number;
        GCancellable* cancellable;  // cancelled before the shell forgets the call: `self` is then not touched
    };

    void start_heartbeat() {
        heartbeat_timer_ = g_timeout_add_seconds(static_cast<guint>(PageHeartbeat::kInterval.count()),
                                                 &GtkShell::on_heartbeat_tick, this);
    }

    static gboolean on_heartbeat_tick(gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (!self->view) {
            self->heartbeat_timer_ = 0;
            return G_SOURCE_REMOVE;
        }
        const auto now = PageRecovery::Clock::now();
        if (self->heartbeat_.tick(now) == PageHeartbeat::Tick::send) {
            self->send_probe();
        } else {
            // May reload (forgetting the probe) or end the loop.
            self->recover(self->recovery_.unanswered(self->heartbeat_.asked(), now), true);
        }
        return G_SOURCE_CONTINUE;
    }

    void send_probe() {
        if (probe_cancellable_) g_object_unref(probe_cancellable_);  // the answered call's
        probe_cancellable_ = g_cancellable_new();
        auto* probe = new Probe{this, heartbeat_.probe(), G_CANCELLABLE(g_object_ref(probe_cancellable_))};
        webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, probe_cancellable_,
                                            &GtkShell::on_probe_answered, probe);
    }

    static void on_probe_answered(GObject* source, GAsyncResult* result, gpointer data) {
        auto* probe = static_cast<Probe*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        const bool cancelled = g_cancellable_is_cancelled(probe->cancellable) ||
                               (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
        if (error) g_error_free(error);
        // A result or an error: either way the page's process answered.
        if (!cancelled && probe->self->heartbeat_.answered(probe->number)) {
            probe->self->recovery_.answered(PageRecovery::Clock::now());
        }
        g_object_unref(probe->cancellable);
        delete probe;
    }

    // The call in flight counts for nothing from now on (a reload, or the end).
    void forget_probe() {
        if (probe_cancellable_) {
            g_cancellable_cancel(probe_cancellable_);
            g_object_unref(probe_cancellable_);
            probe_cancellable_ = nullptr;
        }
        heartbeat_.reset();
    }

    void stop_heartbeat() {
        if (heartbeat_timer_ != 0) g_source_remove(heartbeat_timer_);
        heartbeat_timer_ = 0;
        forget_probe();
    }

    PageRecovery recovery_;
    guint unresponsive_timer_ = 0;
    PageHeartbeat heartbeat_;
    guint heartbeat_timer_ = 0;
    guint reload_source_ = 0;  // a reload asked for, on its way
    GCancellable* probe_cancellable_ = nullptr;  // the heartbeat's last call's, in flight or answered
    std::string failure_;  // the fatal failure, once there is one

    bool page_is_local() const {
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        if (!uri) return false;
        std::string_view u(uri);
        std::string prefix = std::string(kAssetOrigin) + "/";
        return u.substr(0, prefix.size()) == prefix;
    }

    struct DialogCall {
        GtkShell* self;
        std::uint64_t id;
    };

    void message_box(std::uint64_t id, const MessageBoxArgs& args) override {
        GtkMessageType type = args.kind == "error"     ? GTK_MESSAGE_ERROR
                              : args.kind == "warning" ? GTK_MESSAGE_WARNING
                                                       : (args.ok_cancel ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO);
        GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, type,
                                              args.ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                              args.message.c_str());
        gtk_window_set_title(GTK_WINDOW(d), args.title.c_str());
        auto* call = new DialogCall{this, id};
        g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                             auto* c = static_cast<DialogCall*>(data);
                             c->self->reply(c->id, nlohmann::ordered_json(response == GTK_RESPONSE_OK));
                             delete c;
                             gtk_widget_destroy(GTK_WIDGET(dlg));
                         }),
                         call);
        gtk_widget_show(d);
    }

    void file_dialog(std::uint64_t id, bool save, const std::string& title) override {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            title.c_str(), GTK_WINDOW(window), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
            nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        auto* call = new DialogCall{this, id};
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer data) {
                             auto* c = static_cast<DialogCall*>(data);
                             nlohmann::ordered_json value = nullptr;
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
        auto* self = static_cast<GtkShell*>(data);
        self->on_message(text, self->page_is_local());
        g_free(text);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        AssetResponse response{404, "text/plain", "Not Found"};
        GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
        if (uri) {
            const char* host = g_uri_get_host(uri);
            if (host && std::string_view(host) == "localhost") {
                response = serve_asset(*self->context().assets, g_uri_get_path(uri));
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
                                     gpointer data) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        const std::string prefix = std::string(kAssetOrigin) + "/";
        const bool ours = uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
        const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
        // One window only, and only our own page in it; one page has no history to go through (Back
        // would show an earlier document of it, without what this one shows).
        const bool history = kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
        // The engine's reload (the context menu's, with or without the cache, or location.reload())
        // would load the address the document came with, which names the calls it was owed by the ids
        // of the document before it, or none at all: the scan running, or the results shown, would
        // be lost. The window loads the page again itself instead, with what it is owed now.
        const bool reload = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours &&
                            kind == WEBKIT_NAVIGATION_TYPE_RELOAD;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours || history || reload) {
#ifdef ORVANE_TEST_HARNESS
            if (history) test_harness_history_refused(uri);
            if (reload) test_harness_reload_refused(uri);
#endif
            webkit_policy_decision_ignore(decision);
            if (reload) static_cast<GtkShell*>(data)->reload_asked();
            return TRUE;
        }
        return FALSE;
    }

    // A reload the user (or the page) asked for: no failure, so it neither counts towards the
    // recovery's bound nor ends a hung process. It runs from the loop, outside the engine's policy
    // decision; several asked for before it runs make one.
    void reload_asked() {
        if (reload_source_ != 0 || !view || !failure_.empty()) return;
        reload_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, 0, &GtkShell::on_reload_asked, this, nullptr);
    }

    static gboolean on_reload_asked(gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        self->reload_source_ = 0;
        if (self->view && self->failure_.empty()) {
            self->forget_probe();  // the heartbeat's question was the document's that goes
            self->load_page(true);
        }
        return G_SOURCE_REMOVE;
    }

    void stop_reload() {
        if (reload_source_ != 0) g_source_remove(reload_source_);
        reload_source_ = 0;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // A new document starts without listeners, and is the one heard from now on.
        if (event == WEBKIT_LOAD_COMMITTED) {
            const char* uri = webkit_web_view_get_uri(self->view);
            self->page_changed(uri ? uri : "");
        }
#ifdef ORVANE_TEST_HARNESS
        if (event == WEBKIT_LOAD_FINISHED) test_harness_page_loaded(self->view, GTK_WINDOW(self->window));
#endif
    }

public:
    Result<void> run_loop() {
        // Before GTK starts its threads: this may set environment variables.
        prepare_web_processes(has_render_node());
        // Before anything can log; GLib takes a writer once per process.
        static const bool writer_set = (end_program_on_engine_errors(), true);
        (void)writer_set;
        int argc = 0;
        char** argv = nullptr;
        if (!gtk_init_check(&argc, &argv)) {
            const char* display = std::getenv("DISPLAY");
            return make_error(std::string("failed to open the display") + (display ? std::string(" ") + display : ""));
        }
        const WindowConfig& wc = context().windows.front();

        WebKitWebContext* web_context = new_page_web_context();
        webkit_web_context_register_uri_scheme(web_context, kAssetScheme, &GtkShell::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-received::orvane", G_CALLBACK(&GtkShell::on_script_message), this);
        webkit_user_content_manager_register_script_message_handler(content, "orvane");
        WebKitUserScript* bridge = webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, bridge);
        webkit_user_script_unref(bridge);
        if (dialog_enabled()) {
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
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);
        g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(&GtkShell::on_responsiveness), this);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window, wc.label.c_str());
        gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
        gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
        if (wc.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        if (!context().icon_rgba.empty()) {
            GdkPixbuf* icon = gdk_pixbuf_new_from_data(context().icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                       context().icon_size, context().icon_size, context().icon_size * 4,
                                                       nullptr, nullptr);
            gtk_window_set_icon(GTK_WINDOW(window), icon);
            g_object_unref(icon);
        }
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* self = static_cast<GtkShell*>(data);
                             self->view = nullptr;
                             self->window = nullptr;
                             self->stop_unresponsive_reports();
                             self->stop_heartbeat();
                             self->stop_reload();
                             gtk_main_quit();
                         }),
                         this);

        load_page(false);
        start_heartbeat();
        if (wc.visible) gtk_widget_show_all(window);
        gtk_main();
        // Nothing of the heartbeat outlives the loop (the window may be left without a destroy).
        stop_heartbeat();
        stop_reload();
        if (!failure_.empty()) {
            // Worker threads may still run: the process ends here, without destructors under them.
            stop_unresponsive_reports();
            std::cerr << "启动应用失败: " << failure_ << std::endl;
            std::fflush(nullptr);
            std::_Exit(101);
        }
        return {};
    }
};

}  // namespace

Result<void> run_window(ShellSetup setup, AppContext context) {
    GtkShell shell(std::move(setup), std::move(context));
    auto r = shell.run_loop();
    if (!r) return r;
    shell.leave_if_busy();
    return {};
}

}  // namespace orvane
