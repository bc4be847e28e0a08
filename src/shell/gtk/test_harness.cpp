/*
 * Runs the test build's harness: on each page load it evaluates the script from the file named by
 * ORVANE_HARNESS_SCRIPT, wrapped as an async function whose outcome comes back through the
 * "orvaneHarness" message handler. on_result prints that outcome with the window's facts, then
 * closes the window, or, when held, waits for standard input to end. The view, window and wrapped
 * script are file-level state set on the first load and reused by every later one; a null g_window
 * stops later loads from running the script. The other entry points each print one line per
 * emitted event or refused navigation.
 */
#include "shell/gtk/test_harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane {
namespace {

WebKitWebView* g_view = nullptr;
GtkWindow* g_window = nullptr;
std::string g_script;  // read once, for the first page and every page loaded again
// Set by the first load that finds a script path; later loads skip reading the file and keep the
// first view and window.
bool g_started = false;

// Counts only visible toplevel windows; the screen size is the primary monitor's, else the first
// monitor's, and stays 0 by 0 when there is none.
nlohmann::ordered_json window_facts() {
    nlohmann::ordered_json f;
    int w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(g_window, &w, &h);
    gtk_window_get_position(g_window, &x, &y);
    GdkRectangle screen{};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_geometry(monitor, &screen);
    int toplevels = 0;
    GList* list = gtk_window_list_toplevels();
    for (GList* l = list; l; l = l->next) {
        GtkWindow* win = GTK_WINDOW(l->data);
        if (gtk_widget_get_visible(GTK_WIDGET(win)) && gtk_window_get_window_type(win) == GTK_WINDOW_TOPLEVEL) {
            ++toplevels;
        }
    }
    g_list_free(list);
    const char* title = gtk_window_get_title(g_window);
    const char* uri = webkit_web_view_get_uri(g_view);
    f["title"] = title ? title : "";
    f["width"] = w;
    f["height"] = h;
    f["x"] = x;
    f["y"] = y;
    f["screen_width"] = screen.width;
    f["screen_height"] = screen.height;
    f["toplevels"] = toplevels;
    f["resizable"] = static_cast<bool>(gtk_window_get_resizable(g_window));
    f["uri"] = uri ? uri : "";
    return f;
}

// The page posts a JSON string, which is printed unchanged before the window's facts; stdout is
// flushed before the window may be destroyed.
void on_result(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::printf("HARNESS-RESULT %s\n", text);
    g_free(text);
    std::printf("HARNESS-WINDOW %s\n", window_facts().dump().c_str());
    std::fflush(stdout);
    if (!std::getenv("ORVANE_HARNESS_HOLD")) {
        gtk_widget_destroy(GTK_WIDGET(g_window));
        return;
    }
    // Held open (for measurements) until standard input ends.
    GIOChannel* in = g_io_channel_unix_new(0);
    // Reads that return data or would block keep watching; end of input or an error destroys the
    // window and nulls g_window, so later page loads run nothing.
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                   +[](GIOChannel* ch, GIOCondition, gpointer) -> gboolean {
                       char buf[256];
                       gsize n = 0;
                       GIOStatus st = g_io_channel_read_chars(ch, buf, sizeof buf, &n, nullptr);
                       if (st == G_IO_STATUS_NORMAL || st == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
                       if (g_window) gtk_widget_destroy(GTK_WIDGET(g_window));
                       g_window = nullptr;
                       return G_SOURCE_REMOVE;
                   },
                   nullptr);
    // A null encoding reads raw bytes; the watch holds its own reference to the channel, so
    // dropping this one keeps it alive.
    g_io_channel_set_encoding(in, nullptr, nullptr);
    g_io_channel_unref(in);
}

}  // namespace

void test_harness_setup(WebKitUserContentManager* content) {
    g_signal_connect(content, "script-message-received::orvaneHarness", G_CALLBACK(on_result), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "orvaneHarness");
}

void test_harness_page_loaded(WebKitWebView* view, GtkWindow* window) {
    const char* path = std::getenv("ORVANE_HARNESS_SCRIPT");
    if (!path) return;
    if (!g_started) {
        g_started = true;
        g_view = view;
        g_window = window;
        std::ifstream in(path);
        std::stringstream body;
        body << in.rdbuf();
        // A returned value becomes {ok: true, value}, a thrown one {ok: false, error} as its
        // string, and either is posted as JSON text.
        g_script = "(async () => {\n" + body.str() +
                   "\n})().then(v => ({ok: true, value: v}), e => ({ok: false, error: String(e)}))"
                   ".then(r => window.webkit.messageHandlers.orvaneHarness.postMessage(JSON.stringify(r)));";
    }
    if (!g_window) return;  // the result is in: the window is closing
    const char* uri = webkit_web_view_get_uri(view);
    std::printf("HARNESS-LOADED %s\n", uri ? uri : "");
    std::fflush(stdout);
    // No callback: the outcome reaches the program only through the posted message.
    webkit_web_view_evaluate_javascript(view, g_script.c_str(), static_cast<gssize>(g_script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void test_harness_event_emitted(const char* event) {
    // Read once, at the first call from whichever thread emits first.
    static const bool trace = std::getenv("ORVANE_HARNESS_TRACE_EVENTS") != nullptr;
    if (!trace) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double ms = std::chrono::duration<double, std::milli>(now).count();
    std::printf("HARNESS-EMIT %s %.3f\n", event, ms);  // one call: lines of two threads never mix
    std::fflush(stdout);
}

void test_harness_history_refused(const char* uri) {
    std::printf("HARNESS-REFUSED history %s\n", uri ? uri : "");
    std::fflush(stdout);
}

void test_harness_reload_refused(const char* uri) {
    std::printf("HARNESS-REFUSED reload %s\n", uri ? uri : "");
    std::fflush(stdout);
}

}  // namespace orvane
