#pragma once
// In-process test harness, compiled only into the test build of the program (ORVANE_TEST_HARNESS).
// When ORVANE_HARNESS_SCRIPT names a file, its text runs as the body of an async function in the
// page once the page has loaded, and again in every page the window loads after that (a page loaded
// again after its web process failed: its address says "recovered=1"). Each load is printed as
//   HARNESS-LOADED <the page's address>
// The value the first script to finish returns (or the error it throws) is printed as
//   HARNESS-RESULT {"ok":true,"value":...}
//   HARNESS-WINDOW {"title":...,"width":...,"height":...,"x":...,"y":...,"screen_width":...,
//                   "screen_height":...,"toplevels":...,"uri":...}
// on standard output, and the window is then closed (with ORVANE_HARNESS_HOLD set: once standard
// input ends, so that a benchmark can measure the running program first).
// With ORVANE_HARNESS_TRACE_EVENTS set, every event the back end emits is also printed as
//   HARNESS-EMIT <event> <wall-clock milliseconds since 1970, with fraction>
// at the moment it is emitted, so that a test can compare it with when the page's listener ran.
// A navigation through the history, which the window refuses, is printed as
//   HARNESS-REFUSED history <the address it would have gone to>
// and a reload of the engine's own (the context menu's Reload, location.reload()), which the window
// takes as a reload of its own, as
//   HARNESS-REFUSED reload <the address it would have loaded again>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvane {

void test_harness_setup(WebKitUserContentManager* content);
void test_harness_page_loaded(WebKitWebView* view, GtkWindow* window);
void test_harness_event_emitted(const char* event);  // any thread
void test_harness_history_refused(const char* uri);
void test_harness_reload_refused(const char* uri);

}  // namespace orvane
