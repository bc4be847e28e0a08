// A test double of WebView2Loader.dll: CreateCoreWebView2EnvironmentWithOptions hands back fake
// environment, controller, web view, settings, request and response objects built on the SDK
// header's interfaces (their C vtables: every method the program does not use answers E_NOTIMPL),
// completing through the caller's message loop as the real loader does (a thread timer).
//
// Once the program navigates, the double plays the page: it asks for resources, tries foreign
// navigations and a new window, posts web messages (one from a foreign origin, one opening a message
// box, one whose arguments nest 200,000 deep) and, when every call of its own origin is answered,
// closes the window. Like the bridge script, the page settles the replies of each delivered batch to
// its own calls and then posts {"taken":[ids]}; a page loaded again after its process failed first
// adopts every call its address names (percent-decoded, as URLSearchParams reads them; not
// "recovered" or "doc"), once each, then makes a call of its own. A navigation of the top frame that
// the program does not cancel commits: from then on the web view's Source is its address, and every
// message of our own page carries "doc": the "doc" parameter of that address, "" when it has none.
// NavigationStarting's arguments say the navigation's kind (interface 3; a navigation the program
// makes is a new document's, the page's own reload a reload's). Everything it sees goes, one line
// each, to the file named by ORVANE_FAKE_WEBVIEW2_LOG:
//   new <kind> / free <kind>            an object handed out, and its last release
//   filter <uri> <context>              AddWebResourceRequestedFilter
//   script-added <has bridge 0|1>       AddScriptToExecuteOnDocumentCreated
//   settings <name>=<value> ...         the settings as they stand at the first navigation
//   navigate <uri> scripts=<n>          Navigate, with the number of document scripts in (their addition
//                                       completed) before it
//   navigation <uri> cancel=<0|1> kind=<n>
//                                       NavigationStarting, with the navigation's kind (its
//                                       COREWEBVIEW2_NAVIGATION_KIND); frame-navigation: FrameNavigationStarting
//   new-window handled=<0|1> window=<0|1>
//   resource <path> <status> <headers>  and its body in "<log>.<path with / as _>"
//   script <text>                       ExecuteScript
//   close                               the controller closed
//   environment data-folder=<folder>    CreateCoreWebView2EnvironmentWithOptions
//   window title=... client=WxH ...     the host window when the page loads; bounds WxH: the web view's
//   visible <0|1>                       the controller's IsVisible set
//   focus has-focus=<0|1>               MoveFocus, and whether the host window held the focus then
//   queue-full posts-refused=<n>        the program's posts refused while its queue was "full", once the
//                                       scan's answer arrived (queue-full no-answer ...: it never did)
//   process-failed kind=<n|unreadable>  a ProcessFailed event raised
//   taken [<ids>]                       the page confirms the replies it settled
//   post <message>                      a message of our own page's bridge script, as sent
//   post-deep id=<n> depth=<n>          a call of the ordinary visit nested that deep, not written out
//   adopt <command>=<old id> as <id>    a page loaded again adopts a call its address names (adopt none)
//   gate opened / gate scan-ended       the scan let go at its gate / its thread ended
//   page hung / page busy               the page stops running scripts ("page-hangs", "page-busy",
//                                       "page-slow")
//   page runs scripts-held=<n>          the busy page runs again, and the scripts that waited
//   page hung-for=<n>s                  another document replaces the hung one, n seconds after it hung
//   page slow-ended after=<n>s          the slow page goes on, n seconds after it first stopped
//   no-answer [<ids>]                   the page's calls still unanswered when the user gives up
//                                       and closes the window (the modes in which the page moves or
//                                       reloads)
// The ordinary visit also asks for a resource whose address cannot be read and one whose response
// cannot be made, and minimises and restores the window.
// ORVANE_FAKE_WEBVIEW2_MODE:
//   "no-runtime"            the loader answers that no runtime is installed; "no-runtime-async":
//                           the environment's completion says so
//   "environment-fails", "access-denied", "controller-fails", "settings-fails", "script-fails"
//                           that step reports an error; "controller-no-file": the controller reports
//                           "file not found"
//   "no-timers"             the program's window timers cannot be made (its SetTimer fails)
//   "kind-unreadable"       a ProcessFailed event whose kind cannot be read, once the page has loaded
//   "browser-exits"         the browser process dies once the page has loaded
//   "first-interfaces"      the settings, the controller and NavigationStarting's arguments have no
//                           newer interface
//   "render-crashes"        the page's process ends at every load
//   "unresponsive"          the page's process is reported unresponsive three times, then recovers
//   "page-hangs"            once the page has made its first calls it runs no script of the program
//                           again (no completion, no delivery) and nothing reports it unresponsive;
//                           a page loaded in its place adopts what its address names
//   "page-busy"             the same for 20 s only (a long task): then the scripts that waited run,
//                           their completions come, and the page goes on
//   "page-slow"             from its first calls on, the page runs no script of the program for 8 s,
//                           then runs the scripts that waited and whatever comes for 2.5 s, ten times
//                           over (102.5 s); then it goes on
//   "history-back", "page-navigates"
//                           the page's process ends once the page has made its first calls; the page
//                           loaded again then leaves for the first page's address itself: back in
//                           its history (a BACK_OR_FORWARD navigation; cancelled, the page stays), or
//                           by setting its location (a new document). Whichever document is shown
//                           then makes a call of its own; once that is answered the user closes the
//                           window, and after 15 s without an answer as well
//   "history-back-kindless" "history-back" on a runtime whose NavigationStarting arguments cannot say
//                           the navigation's kind (their first interface only)
//   "crash-before-navigation"
//                           the page's process ends while the first document script is being added
//   "crash-adopt-first", "crash-answer-first", "crash-after-delivery"
//                           the scan stops at its check of "C:\nowhere" (a gate: the double takes the
//                           program's CreateFileW) until the double lets it go. The page's process ends
//                           once the page's first calls were answered and confirmed, the scan still
//                           held; the page loaded again adopts what its address names and the gate
//                           opens after that, or before it with the scan's thread ended first. In
//                           "crash-after-delivery" the gate opens once those calls were answered and
//                           the process ends just after the scan's answer was handed to the page,
//                           before the page could confirm it.
//   "queue-full"            every post of the program fails from the page's first call until the
//                           scan's answer has reached the page; the page sends nothing meanwhile
//   "reload-running", "reload-running-kindless", "reload-often", "reload-after-crash", "reload-after-scan"
//                           the page reloads itself (the context menu's Refresh, location.reload()): a
//                           navigation of the top frame to the address it shows, of the reload kind; one
//                           let through brings the document at that same address. "reload-running":
//                           once the page's first calls are answered and confirmed, the scan held at its
//                           gate as in the crash modes; "reload-running-kindless": the same on a runtime
//                           whose NavigationStarting arguments cannot say the kind (their first
//                           interface only); "reload-often": four times over, more than the three times
//                           a minute a failing page is loaded again, each page loaded again reloading
//                           once its own call is answered; "reload-after-crash": the page's process ends
//                           as in "crash-adopt-first", and the page loaded again, which adopted the scan,
//                           reloads once its own call is answered; "reload-after-scan": once the scan's
//                           answer is confirmed (no gate). Each document after the first adopts every
//                           call its address names (as 11, 12 ... on the first, 31, 32 ... on the second,
//                           and so on), asks for the last results (get_last_results, id 21) when its
//                           address says it was loaded again and names no scan, as the page does, and
//                           makes a call of its own (20). On the last one the gate opens after the
//                           adoptions, and the user closes the window once every call is answered, and
//                           after 15 s without an answer as well
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <objidl.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/page_query.h"

namespace {

// ---- the log ----

std::string g_log_path;
std::string g_mode;

void log_line(const std::string& line) {
    if (g_log_path.empty()) return;
    HANDLE f = CreateFileA(g_log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
}

void write_file(const std::string& path, const std::string& bytes) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
}

std::string narrow(LPCWSTR text) {
    if (!text) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

LPWSTR co_string(const std::string& text) {
    const std::wstring w = widen(text);
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    if (out) std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return out;
}

// ---- completion through the caller's message loop ----

std::deque<std::function<void()>> g_posted;
UINT_PTR g_timer = 0;

void CALLBACK run_posted(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    g_timer = 0;
    while (!g_posted.empty()) {
        auto job = std::move(g_posted.front());
        g_posted.pop_front();
        job();
    }
}

void post(std::function<void()> job) {
    g_posted.push_back(std::move(job));
    if (!g_timer) g_timer = SetTimer(nullptr, 0, 0, &run_posted);
}

// Runs `job` through the caller's message loop in `ms` milliseconds.
std::map<UINT_PTR, std::function<void()>> g_delayed;

void CALLBACK run_delayed(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto it = g_delayed.find(id);
    if (it == g_delayed.end()) return;
    auto job = std::move(it->second);
    g_delayed.erase(it);
    job();
}

void post_after(UINT ms, std::function<void()> job) {
    if (const UINT_PTR id = SetTimer(nullptr, 0, ms, &run_delayed)) g_delayed[id] = std::move(job);
}

// Gives `window` the keyboard focus, as the system does once a shown window is activated, then runs
// `job`. (Left to the window manager, the focus comes at some moment or, with several programs
// starting windows on one display at once, not at all.)
void once_focused(HWND window, const std::function<void()>& job) {
    if (GetFocus() != window) SetFocus(window);
    log_line(std::string("controller window-focused=") + (GetFocus() == window ? "1" : "0"));
    job();
}

// ---- objects: a common head, then the object's own data ----

struct Head {
    const void* vtbl;
    LONG refs;
    const char* kind;
    std::vector<const IID*> iids;
    void (*destroy)(Head*);
};

template <class T>
T* make_object(const void* vtbl, const char* kind, std::vector<const IID*> iids) {
    T* obj = new T();
    obj->vtbl = vtbl;
    obj->refs = 1;
    obj->kind = kind;
    obj->iids = std::move(iids);
    obj->destroy = [](Head* h) { delete static_cast<T*>(h); };
    log_line(std::string("new ") + kind);
    return obj;
}

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE head_query(void* self, REFIID riid, void** out) {
    auto* h = static_cast<Head*>(self);
    if (!out) return E_POINTER;
    bool match = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : h->iids) match = match || IsEqualIID(riid, *iid);
    if (!match) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ++h->refs;
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE head_add_ref(void* self) { return static_cast<ULONG>(++static_cast<Head*>(self)->refs); }
ULONG STDMETHODCALLTYPE head_release(void* self) {
    auto* h = static_cast<Head*>(self);
    const LONG left = --h->refs;
    if (left == 0) {
        log_line(std::string("free ") + h->kind);
        h->destroy(h);
    }
    return static_cast<ULONG>(left);
}

void release(void* obj) {
    if (obj) head_release(obj);
}

// A vtable whose every slot answers E_NOTIMPL, with the three IUnknown methods of the head.
template <class V>
V base_vtable() {
    V vt;
    void** slots = reinterpret_cast<void**>(&vt);
    for (std::size_t i = 0; i < sizeof vt / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&not_implemented);
    slots[0] = reinterpret_cast<void*>(&head_query);
    slots[1] = reinterpret_cast<void*>(&head_add_ref);
    slots[2] = reinterpret_cast<void*>(&head_release);
    return vt;
}

template <class M, class F>
void set(M& member, F fn) {
    member = reinterpret_cast<M>(reinterpret_cast<void*>(fn));
}

// A handler of ours (the program's): its Invoke is the fourth slot of every handler interface.
template <class H, class... A>
HRESULT invoke(H* handler, A... args) {
    return handler->lpVtbl->Invoke(handler, args...);
}

// ---- settings (one object for Settings .. Settings5) ----

struct Settings : Head {
    std::map<std::string, BOOL> values;
};

#define FAKE_BOOL_PROPERTY(NAME)                                                            \
    set(vt.put_##NAME, +[](Settings* s, BOOL v) -> HRESULT {                                \
        if (g_mode == "settings-fails" && std::strcmp(#NAME, "AreHostObjectsAllowed") == 0) return E_INVALIDARG; \
        s->values[#NAME] = v;                                                               \
        return S_OK;                                                                        \
    });                                                                                     \
    set(vt.get_##NAME, +[](Settings* s, BOOL* v) -> HRESULT {                               \
        auto it = s->values.find(#NAME);                                                    \
        *v = it == s->values.end() ? TRUE : it->second;                                     \
        return S_OK;                                                                        \
    });

const ICoreWebView2Settings5Vtbl* settings_vtable() {
    static const ICoreWebView2Settings5Vtbl vt = [] {
        auto vt = base_vtable<ICoreWebView2Settings5Vtbl>();
        FAKE_BOOL_PROPERTY(IsScriptEnabled)
        FAKE_BOOL_PROPERTY(IsWebMessageEnabled)
        FAKE_BOOL_PROPERTY(AreDefaultScriptDialogsEnabled)
        FAKE_BOOL_PROPERTY(IsStatusBarEnabled)
        FAKE_BOOL_PROPERTY(AreDevToolsEnabled)
        FAKE_BOOL_PROPERTY(AreDefaultContextMenusEnabled)
        FAKE_BOOL_PROPERTY(AreHostObjectsAllowed)
        FAKE_BOOL_PROPERTY(IsZoomControlEnabled)
        FAKE_BOOL_PROPERTY(IsBuiltInErrorPageEnabled)
        FAKE_BOOL_PROPERTY(AreBrowserAcceleratorKeysEnabled)
        FAKE_BOOL_PROPERTY(IsPasswordAutosaveEnabled)
        FAKE_BOOL_PROPERTY(IsGeneralAutofillEnabled)
        FAKE_BOOL_PROPERTY(IsPinchZoomEnabled)
        return vt;
    }();
    return &vt;
}

// ---- request, response and event arguments ----

struct Request : Head {
    std::string uri;
    bool uri_fails = false;
};

const ICoreWebView2WebResourceRequestVtbl* request_vtable() {
    static const ICoreWebView2WebResourceRequestVtbl vt = [] {
        auto vt = base_vtable<ICoreWebView2WebResourceRequestVtbl>();
        set(vt.get_Uri, +[](Request* r, LPWSTR* uri) -> HRESULT {
            if (r->uri_fails) return E_FAIL;
            *uri = co_string(r->uri);
            return S_OK;
        });
        return vt;
    }();
    return &vt;
}

struct Response : Head {
    int status = 0;
    std::string reason, headers, body;
};

const ICoreWebView2WebResourceResponseVtbl* response_vtable() {
    static const ICoreWebView2WebResourceResponseVtbl vt = base_vtable<ICoreWebView2WebResourceResponseVtbl>();
    return &vt;
}

struct ResourceArgs : Head {
    Request* request = nullptr;
    Response* response = nullptr;
};

const ICoreWebView2WebResourceRequestedEventArgsVtbl* resource_args_vtable() {
    static const ICoreWebView2WebResourceRequestedEventArgsVtbl vt = [] {
        auto vt = base_vtable<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
        set(vt.get_Request, +[](ResourceArgs* a, Request** out) -> HRESULT {
            head_add_ref(a->request);
            *out = a->request;
            return S_OK;
        });
        set(vt.put_Response, +[](ResourceArgs* a, Response* r) -> HRESULT {
            if (r) head_add_ref(r);
            release(a->response);
            a->response = r;
            return S_OK;
        });
        set(vt.get_ResourceContext, +[](ResourceArgs*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) -> HRESULT {
            *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
            return S_OK;
        });
        return vt;
    }();
    return &vt;
}

struct NavigationArgs : Head {
    std::string uri;
    COREWEBVIEW2_NAVIGATION_KIND navigation_kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
    BOOL cancel = FALSE;
};

// One vtable for the arguments' interfaces 1 to 3; which of them an object offers is its own.
const ICoreWebView2NavigationStartingEventArgs3Vtbl* navigation_args_vtable() {
    static const ICoreWebView2NavigationStartingEventArgs3Vtbl vt = [] {
        auto vt = base_vtable<ICoreWebView2NavigationStartingEventArgs3Vtbl>();
        set(vt.get_Uri, +[](NavigationArgs* a, LPWSTR* uri) -> HRESULT {
            *uri = co_string(a->uri);
            return S_OK;
        });
        set(vt.put_Cancel, +[](NavigationArgs* a, BOOL c) -> HRESULT {
            a->cancel = c;
            return S_OK;
        });
        set(vt.get_Cancel, +[](NavigationArgs* a, BOOL* c) -> HRESULT {
            *c = a->cancel;
            return S_OK;
        });
        set(vt.get_NavigationKind, +[](NavigationArgs* a, COREWEBVIEW2_NAVIGATION_KIND* k) -> HRESULT {
            *k = a->navigation_kind;
            return S_OK;
        });
        return vt;
    }();
    return &vt;
}

struct NewWindowArgs : Head {
    std::string uri;
    BOOL handled = FALSE;
    bool window_given = false;
};

const ICoreWebView2NewWindowRequestedEventArgsVtbl* new_window_args_vtable() {
    static const ICoreWebView2NewWindowRequestedEventArgsVtbl vt = [] {
        auto vt = base_vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
        set(vt.get_Uri, +[](NewWindowArgs* a, LPWSTR* uri) -> HRESULT {
            *uri = co_string(a->uri);
            return S_OK;
        });
        set(vt.put_Handled, +[](NewWindowArgs* a, BOOL h) -> HRESULT {
            a->handled = h;
            return S_OK;
        });
        set(vt.get_Handled, +[](NewWindowArgs* a, BOOL* h) -> HRESULT {
            *h = a->handled;
            return S_OK;
        });
        set(vt.put_NewWindow, +[](NewWindowArgs* a, ICoreWebView2* w) -> HRESULT {
            a->window_given = w != nullptr;
            return S_OK;
        });
        return vt;
    }();
    return &vt;
}

struct MessageArgs : Head {
    std::string source, text;
};

const ICoreWebView2WebMessageReceivedEventArgsVtbl* message_args_vtable() {
    static const ICoreWebView2WebMessageReceivedEventArgsVtbl vt = [] {
        auto vt = base_vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
        set(vt.get_Source, +[](MessageArgs* a, LPWSTR* s) -> HRESULT {
            *s = co_string(a->source);
            return S_OK;
        });
        set(vt.TryGetWebMessageAsString, +[](MessageArgs* a, LPWSTR* s) -> HRESULT {
            *s = co_string(a->text);
            return S_OK;
        });
        return vt;
    }();
    return &vt;
}

struct FailedArgs : Head {
    COREWEBVIEW2_PROCESS_FAILED_KIND failed_kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    bool kind_unreadable = false;  // get_ProcessFailedKind fails and writes nothing
};

const ICoreWebView2ProcessFailedEventArgsVtbl* failed_args_vtable() {
    static const ICoreWebView2ProcessFailedEventArgsVtbl vt = [] {
        auto vt = base_vtable<ICoreWebView2ProcessFailedEventArgsVtbl>();
        set(vt.get_ProcessFailedKind, +[](FailedArgs* a, COREWEBVIEW2_PROCESS_FAILED_KIND* k) -> HRESULT {
            if (a->kind_unreadable) return E_FAIL;
            *k = a->failed_kind;
            return S_OK;
        });
        return vt;
    }();
    return &vt;
}

// ---- the web view ----

enum Event { resource_requested, navigation_starting, frame_navigation_starting, new_window, content_loading,
             message_received, process_failed, event_count };

struct WebView : Head {
    Settings* settings = nullptr;
    HWND window = nullptr;
    IUnknown* handlers[event_count] = {};
    std::vector<std::string> document_scripts;
    int scripts_in = 0;  // document scripts whose addition has completed
    int navigations = 0;
    std::string source;  // the address of the document committed last (get_Source)
    bool closing = false;
    ~WebView() {
        for (auto*& h : handlers) {
            if (h) h->lpVtbl->Release(h);
            h = nullptr;
        }
        release(settings);
    }
};

// The calls of the current document that wait for their answers, and the calls whose answers end
// the visit: then the user closes the window.
std::set<long long> g_pending;
std::set<long long> g_awaited{1, 3, 4, 5};
bool g_first_page_going = false;  // the first page's process is to end (crash modes)
int g_failing_responses = 0;      // responses that cannot be made, from the next one on

// "page-hangs" and "page-busy": the page stops running scripts; the program's script calls wait,
// their completions with them, until the page runs again (busy) or another document comes (hung).
enum class PageRuns { yes, busy, hung };
PageRuns g_page_runs = PageRuns::yes;
ULONGLONG g_page_stopped_at = 0;  // GetTickCount64 when it stopped
struct HeldScript {
    std::string text;
    ICoreWebView2ExecuteScriptCompletedHandler* done;  // holds a reference, or null
};
std::vector<HeldScript> g_held_scripts;
constexpr UINT kBusyForMs = 20000;  // within the rule: a page is reloaded only for a question unanswered for 30 s

template <Event E>
HRESULT STDMETHODCALLTYPE add_handler(WebView* w, IUnknown* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    if (w->handlers[E]) w->handlers[E]->lpVtbl->Release(w->handlers[E]);
    handler->lpVtbl->AddRef(handler);
    w->handlers[E] = handler;
    token->value = E + 1;
    return S_OK;
}

template <Event E>
HRESULT STDMETHODCALLTYPE remove_handler(WebView* w, EventRegistrationToken token) {
    if (token.value == E + 1 && w->handlers[E]) {
        w->handlers[E]->lpVtbl->Release(w->handlers[E]);
        w->handlers[E] = nullptr;
    }
    return S_OK;
}

// ---- the page that the double plays ----

constexpr const char* kOrigin = "http://orvane.localhost";

void request_resource(WebView* w, const std::string& path, bool uri_fails = false);
bool navigate_event(WebView* w, Event e, const std::string& uri, const char* label,
                    COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);

// The document the page shows: the "doc" parameter of the address it was loaded with ("" without
// one). The bridge script sends it with every message, and the program ignores a message of a
// document that went.
std::string g_doc;

std::string doc_of(const std::string& uri) {
    for (const auto& [name, value] : orvane::test::query_of(uri)) {
        if (name == "doc") return value;
    }
    return {};
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A message object of the page (JSON text ending in "}") with the document it comes from.
std::string with_doc(const std::string& text, const std::string& doc) {
    return text.substr(0, text.rfind('}')) + R"(,"doc":)" + json_string(doc) + "}";
}

void send_message(WebView* w, const std::string& source, const std::string& text) {
    auto* h = reinterpret_cast<ICoreWebView2WebMessageReceivedEventHandler*>(w->handlers[message_received]);
    if (!h) return;
    auto* args = make_object<MessageArgs>(message_args_vtable(), "message-args",
                                          {&IID_ICoreWebView2WebMessageReceivedEventArgs});
    args->source = source;
    args->text = text;
    invoke(h, reinterpret_cast<ICoreWebView2*>(w), reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
    release(args);
}

// A message of our own page's bridge script, from document `doc`.
void send_from_page(WebView* w, const std::string& text, const std::string& doc) {
    const std::string message = with_doc(text, doc);
    log_line("post " + message);
    send_message(w, std::string(kOrigin) + "/index.html", message);
}

// A call of the page, from our own origin: it waits for its reply.
void send_call(WebView* w, long long id, const std::string& text) {
    g_pending.insert(id);
    send_from_page(w, text, g_doc);
}

// Runs `job` through the message loop, as the page's next task, unless the web view is closing.
void later(WebView* w, std::function<void(WebView*)> job) {
    head_add_ref(w);
    post([w, job = std::move(job)] {
        if (!w->closing) job(w);
        release(w);
    });
}

std::string id_list(const std::set<long long>& ids) {
    std::string out = "[";
    for (long long id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
    return out + "]";
}

void log_settings(WebView* w) {
    std::string line = "settings";
    for (const auto& [name, value] : w->settings->values) line += " " + name + "=" + (value ? "1" : "0");
    log_line(line);
}

// The host window as the user sees it when the page loads.
void log_window(HWND window) {
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    RECT client{}, outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &mi);
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const bool icon = SendMessageW(window, WM_GETICON, ICON_BIG, 0) != 0 && SendMessageW(window, WM_GETICON, ICON_SMALL, 0) != 0;
    const int left_gap = outer.left - mi.rcWork.left, right_gap = mi.rcWork.right - outer.right;
    const int top_gap = outer.top - mi.rcWork.top, bottom_gap = mi.rcWork.bottom - outer.bottom;
    log_line("window title=" + narrow(title) + " client=" + std::to_string(client.right - client.left) + "x" +
             std::to_string(client.bottom - client.top) +
             " centred=" + (std::abs(left_gap - right_gap) <= 1 && std::abs(top_gap - bottom_gap) <= 1 ? "1" : "0") +
             " visible=" + (IsWindowVisible(window) ? "1" : "0") +
             " caption=" + ((style & WS_CAPTION) == WS_CAPTION ? "1" : "0") +
             " resizable=" + ((style & WS_THICKFRAME) ? "1" : "0") +
             " maximise=" + ((style & WS_MAXIMIZEBOX) ? "1" : "0") +
             " minimise=" + ((style & WS_MINIMIZEBOX) ? "1" : "0") +
             " maximised=" + (IsZoomed(window) ? "1" : "0") + " icon=" + (icon ? "1" : "0"));
}

void raise_failure(WebView* w, COREWEBVIEW2_PROCESS_FAILED_KIND kind, bool kind_unreadable = false) {
    auto* h = reinterpret_cast<ICoreWebView2ProcessFailedEventHandler*>(w->handlers[process_failed]);
    if (!h) return;
    auto* args = make_object<FailedArgs>(failed_args_vtable(), "failed-args", {&IID_ICoreWebView2ProcessFailedEventArgs});
    args->failed_kind = kind;
    args->kind_unreadable = kind_unreadable;
    log_line("process-failed kind=" + (kind_unreadable ? std::string("unreadable") : std::to_string(static_cast<int>(kind))));
    invoke(h, reinterpret_cast<ICoreWebView2*>(w), reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
    release(args);
}

void content_loads(WebView* w) {
    if (auto* h = reinterpret_cast<ICoreWebView2ContentLoadingEventHandler*>(w->handlers[content_loading])) {
        invoke(h, reinterpret_cast<ICoreWebView2*>(w), static_cast<ICoreWebView2ContentLoadingEventArgs*>(nullptr));
    }
}

// The top frame goes to `uri` (a navigation of `kind`): NavigationStarting and, unless the program
// cancels it, the commit, as the runtime orders them: the web view's Source is `uri` from then on,
// the page's messages carry the token of `uri`, the calls of the document that went wait for nothing,
// and the new document's content loads. False when the program cancelled it: nothing changes.
bool top_navigation(WebView* w, const std::string& uri, COREWEBVIEW2_NAVIGATION_KIND kind) {
    if (navigate_event(w, navigation_starting, uri, "navigation", kind)) return false;
    w->source = uri;
    g_doc = doc_of(uri);
    g_pending.clear();
    content_loads(w);
    return true;
}

// Points the program's import of `dll`!`name` at `replacement`; false when it has none. The double's
// own calls go through its own imports.
bool replace_program_import(const char* dll, const char* name, void* replacement, void** original) {
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) != 0) continue;
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return false;
            *original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

// A full message queue, as the program sees it: Windows keeps at most 10,000 posted messages per
// queue and then fails PostMessage with ERROR_NOT_ENOUGH_QUOTA. Wine sets no such limit, so the
// double takes the program's own PostMessageW and fails it while the queue is to be full: from the
// page's first call until the scan's answer has reached the page. Meanwhile the page sends nothing
// (its confirmations wait), so only a wake-up that does not depend on a post can deliver that answer.
std::atomic<bool> g_queue_full{false};
std::atomic<long> g_posts_refused{0};
decltype(&PostMessageW) g_post_message = nullptr;
std::set<long long> g_held_taken;  // confirmations held while the queue is full
HWND g_window = nullptr;
constexpr UINT kNoAnswerAfterMs = 15000;  // then the user gives up and closes the window

BOOL WINAPI post_message_into_full_queue(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_queue_full) {
        ++g_posts_refused;
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return g_post_message(window, msg, wp, lp);
}

void CALLBACK no_answer_in_full_queue(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (!g_queue_full) return;
    g_queue_full = false;
    log_line("queue-full no-answer posts-refused=" + std::to_string(g_posts_refused.load()));
    PostMessageW(g_window, WM_CLOSE, 0, 0);
}

// The scan's answer reached the page: the queue has room again, and the page goes on.
void end_full_queue(WebView* w) {
    g_queue_full = false;
    log_line("queue-full posts-refused=" + std::to_string(g_posts_refused.load()));
    if (!g_held_taken.empty()) {
        log_line("taken " + id_list(g_held_taken));
        send_from_page(w, R"({"taken":)" + id_list(g_held_taken) + "}", g_doc);
        g_held_taken.clear();
    }
    send_call(w, 5, R"({"id":5,"cmd":"plugin:dialog|message","args":{"message":"你好","title":"标题"}})");
}

// "no-timers": no window timer can be made, as when the program has used up its window objects.
UINT_PTR WINAPI refuse_timer(HWND, UINT_PTR, UINT, TIMERPROC) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return 0;
}
decltype(&SetTimer) g_set_timer = nullptr;

// ---- the scan's gate (crash modes) ----

HANDLE g_gate = nullptr;          // manual reset; set: open
HANDLE g_gate_reached = nullptr;  // set once the scan waits at the gate
HANDLE g_scan_thread = nullptr;   // the thread that reached it (written before g_gate_reached is set)
decltype(&CreateFileW) g_create_file = nullptr;

bool crash_mode() {
    return g_mode == "crash-adopt-first" || g_mode == "crash-answer-first" || g_mode == "crash-after-delivery";
}

// The modes in which the page reloads itself (see page_reloads).
bool reload_mode() { return g_mode.rfind("reload-", 0) == 0; }

// The scan waits at its gate: the crash modes, and the reloads made while it runs.
bool scan_gated() { return crash_mode() || (reload_mode() && g_mode != "reload-after-scan"); }

HANDLE WINAPI create_file_behind_gate(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE model) {
    const std::wstring path = name ? name : L"";
    const std::wstring gated = L"\\nowhere";
    if (path.size() >= gated.size() && _wcsicmp(path.c_str() + path.size() - gated.size(), gated.c_str()) == 0 &&
        WaitForSingleObject(g_gate, 0) == WAIT_TIMEOUT) {
        if (!g_scan_thread) {
            g_scan_thread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
            SetEvent(g_gate_reached);
        }
        WaitForSingleObject(g_gate, 30000);
    }
    return g_create_file(name, access, share, security, disposition, flags, model);
}

// Lets the scan go on; with `until_it_ends`, first waits until it stands at the gate and afterwards
// until its thread has ended (its answer then made).
void open_gate(bool until_it_ends) {
    if (until_it_ends && WaitForSingleObject(g_gate_reached, 20000) != WAIT_OBJECT_0) log_line("gate not-reached");
    SetEvent(g_gate);
    log_line("gate opened");
    if (!until_it_ends) return;
    if (g_scan_thread && WaitForSingleObject(g_scan_thread, 20000) == WAIT_OBJECT_0) {
        log_line("gate scan-ended");
    } else {
        log_line("gate scan-running");
    }
}

// The calls an address names besides "recovered" and "doc": {command, old id}, in order.
std::vector<std::pair<std::string, std::string>> calls_named(const std::string& uri) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [name, value] : orvane::test::query_of(uri)) {
        if (name != "recovered" && name != "doc") out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

void page_reloads(WebView* w);
int g_reloads_left = 0;    // the reloads the page is still to make (reload modes)
int g_loads = 0;           // the documents loaded after the first (reload modes)
bool g_reloading = false;  // the page has asked for a reload, and no document has come since

// The page settles the replies of a delivered batch that answer its own calls, then says which it
// took, as the bridge script does.
void page_takes(WebView* w, const std::string& script) {
    std::set<long long> settled;
    for (auto it = g_pending.begin(); it != g_pending.end();) {
        if (script.find("[1," + std::to_string(*it) + ",") != std::string::npos) {
            settled.insert(*it);
            it = g_pending.erase(it);
        } else {
            ++it;
        }
    }
    if (settled.empty()) return;
    const bool awaiting = !g_awaited.empty();
    for (long long id : settled) g_awaited.erase(id);
    const bool first_page = w->navigations == 1;
    if (g_mode == "crash-after-delivery" && first_page && settled.count(4)) {
        // The scan's answer is in the page; its process ends before the page could confirm it.
        later(w, [](WebView* w) { raise_failure(w, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
        return;
    }
    if (g_queue_full) {
        g_held_taken.insert(settled.begin(), settled.end());
        if (settled.count(4)) later(w, &end_full_queue);
        return;
    }
    log_line("taken " + id_list(settled));
    later(w, [settled, doc = g_doc](WebView* w) { send_from_page(w, R"({"taken":)" + id_list(settled) + "}", doc); });
    if ((crash_mode() || g_mode == "reload-after-crash") && first_page && !g_first_page_going &&
        g_pending == std::set<long long>{4}) {
        // The page's first calls are answered and confirmed; the scan is held at its gate.
        if (g_mode == "crash-after-delivery") {
            open_gate(false);
        } else {
            g_first_page_going = true;
            later(w, [](WebView* w) { raise_failure(w, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
        }
    }
    if (reload_mode() && g_reloads_left > 0 && !g_reloading) {
        // The first page reloads once its first calls are answered and confirmed, the scan held at its
        // gate ("reload-after-scan": the scan's answer too); a page loaded again, once its own call is.
        const bool ready = g_loads > 0 ? settled.count(20) > 0
                           : g_mode == "reload-after-scan" ? g_pending.empty()
                                                           : g_mode != "reload-after-crash" &&
                                                                 g_pending == std::set<long long>{4};
        if (ready) {
            g_reloading = true;
            later(w, &page_reloads);
        }
    }
    if (awaiting && g_awaited.empty()) later(w, [](WebView* w) { PostMessageW(w->window, WM_CLOSE, 0, 0); });
}

// The page runs a script of the program: its completion comes through the message loop (`done`
// holds a reference, or is null) and a delivered batch is settled.
void run_script(WebView* w, const std::string& text, ICoreWebView2ExecuteScriptCompletedHandler* done) {
    if (done) {
        post([done] {
            invoke(done, S_OK, L"null");
            done->lpVtbl->Release(done);
        });
    }
    if (text.rfind("window.__ORVANE__.__deliver(", 0) == 0) page_takes(w, text);
}

void page_stops(PageRuns how) {
    g_page_runs = how;
    g_page_stopped_at = GetTickCount64();
    log_line(how == PageRuns::hung ? "page hung" : "page busy");
}

// The busy page runs again: the scripts that waited, in order.
void page_runs_again(WebView* w) {
    g_page_runs = PageRuns::yes;
    log_line("page runs scripts-held=" + std::to_string(g_held_scripts.size()));
    auto held = std::move(g_held_scripts);
    g_held_scripts.clear();
    for (const auto& h : held) run_script(w, h.text, h.done);
}

void page_sends_dialog_call(WebView* w) {
    send_call(w, 5, R"({"id":5,"cmd":"plugin:dialog|message","args":{"message":"你好","title":"标题"}})");
}

// "page-busy": the page runs again after its long task, and goes on with its call.
void busy_page_runs(WebView* w) {
    page_runs_again(w);
    page_sends_dialog_call(w);
}

// Runs `job` through the message loop in `ms` milliseconds, unless the web view is closing by then.
void later_after(WebView* w, UINT ms, void (*job)(WebView*)) {
    head_add_ref(w);
    post_after(ms, [w, job] {
        if (!w->closing) job(w);
        release(w);
    });
}

// "page-slow": a page slowed down for long, though never for long at a time (a machine starved by a
// scan's own programs): it holds the program's scripts for kSlowHoldMs, then runs them and whatever
// comes for kSlowRunMs, kSlowHolds times over; then it goes on with its dialog call. A question of
// the window's heartbeat (one every 5 s) waits through a pause, and is found unanswered by the next
// beat when it came in the pause's first 3 s. A cycle of 10.5 s is no multiple of the beat, so the
// pauses meet the beat at every phase: 6 cycles in 10 have such a question, whatever the phase at
// the start, and the first of them and the last are at least 50 s apart.
constexpr UINT kSlowHoldMs = 8000;
constexpr UINT kSlowRunMs = 2500;
constexpr int kSlowHolds = 10;
int g_slow_holds = 0;
ULONGLONG g_slow_since = 0;

void slow_page_runs(WebView* w);

void slow_page_holds(WebView* w) {
    if (g_slow_holds++ == 0) g_slow_since = GetTickCount64();
    page_stops(PageRuns::busy);
    later_after(w, kSlowHoldMs, &slow_page_runs);
}

void slow_page_runs(WebView* w) {
    page_runs_again(w);
    if (g_slow_holds < kSlowHolds) {
        later_after(w, kSlowRunMs, &slow_page_holds);
        return;
    }
    log_line("page slow-ended after=" + std::to_string((GetTickCount64() - g_slow_since) / 1000) + "s");
    page_sends_dialog_call(w);
}

// Another document comes in place of the hung one: the scripts it never ran fail, as they would
// when their document goes.
void hung_page_goes() {
    if (g_page_runs != PageRuns::hung) return;
    g_page_runs = PageRuns::yes;
    log_line("page hung-for=" + std::to_string((GetTickCount64() - g_page_stopped_at) / 1000) + "s");
    auto held = std::move(g_held_scripts);
    g_held_scripts.clear();
    for (const auto& h : held) {
        if (!h.done) continue;
        post([done = h.done] {
            invoke(done, E_ABORT, static_cast<LPCWSTR>(nullptr));
            done->lpVtbl->Release(done);
        });
    }
}

// "history-back", "history-back-kindless", "page-navigates": the page loaded again leaves for the
// address the first page was loaded at, by itself: back in its history, or by setting its location.
// The address the first page was loaded at; the page's own call, which ends the visit when answered.
std::string g_first_uri;

bool page_moves_mode() {
    return g_mode == "history-back" || g_mode == "history-back-kindless" || g_mode == "page-navigates";
}

void page_moves(WebView* w) {
    top_navigation(w, g_first_uri,
                   g_mode == "page-navigates" ? COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT
                                              : COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD);
    // Whichever document is shown now makes a call of its own. Left unanswered, the user gives up
    // and closes the window.
    g_awaited = {20};
    send_call(w, 20, R"({"id":20,"cmd":"get_config_version","args":{}})");
    later_after(w, kNoAnswerAfterMs, [](WebView* w) {
        if (g_awaited.empty()) return;
        log_line("no-answer " + id_list(g_awaited));
        PostMessageW(w->window, WM_CLOSE, 0, 0);
    });
}

// A document of the page loaded after the first in the reload modes, whether the program loaded it
// or the engine's reload brought it. As the page does, it adopts every call its address names, once
// (as 11, 12, ... on the first document loaded again, 31, 32, ... on the second, and so on); a page
// whose address says it was loaded again but names no scan asks for the last results (an ordinary
// start asks for nothing). Then it makes a call of its own. While reloads are left, the page reloads
// again once that call is answered; on the last document the scan's gate opens after the adoptions,
// and the user closes the window once every call is answered, and after 15 s without an answer as well.
void page_loaded(WebView* w, const std::string& uri) {
    g_reloading = false;
    g_awaited.clear();
    long long id = 11 + 20 * g_loads++;
    bool recovered = false, scan_named = false;
    for (const auto& [name, value] : orvane::test::query_of(uri)) recovered = recovered || name == "recovered";
    const auto named = calls_named(uri);
    if (named.empty()) log_line("adopt none");
    for (const auto& [cmd, old_id] : named) {
        log_line("adopt " + cmd + "=" + old_id + " as " + std::to_string(id));
        scan_named = scan_named || cmd == "start_scan";
        g_awaited.insert(id);
        send_call(w, id, R"({"id":)" + std::to_string(id) + R"(,"adopt":)" + old_id + "}");
        ++id;
    }
    if (recovered && !scan_named) {
        g_awaited.insert(21);
        send_call(w, 21, R"({"id":21,"cmd":"get_last_results","args":{}})");
    }
    const bool last = g_reloads_left == 0;
    if (last && scan_gated()) open_gate(false);
    g_awaited.insert(20);
    send_call(w, 20, R"({"id":20,"cmd":"get_config_version","args":{}})");
    if (!last) return;
    later_after(w, kNoAnswerAfterMs, [](WebView* w) {
        if (g_awaited.empty()) return;
        log_line("no-answer " + id_list(g_awaited));
        PostMessageW(w->window, WM_CLOSE, 0, 0);
    });
}

// The page reloads itself, as the context menu's Refresh or its own location.reload() do: a
// navigation of the top frame to the address it shows, of the reload kind. Cancelled, the page stays
// until the program loads it again (play_again); let through, the document at the same address comes.
void page_reloads(WebView* w) {
    --g_reloads_left;
    const std::string uri = w->source;
    if (top_navigation(w, uri, COREWEBVIEW2_NAVIGATION_KIND_RELOAD)) page_loaded(w, uri);
}

// A later load of the page (after its process failed, or for a reload).
void play_again(WebView* w, const std::string& uri) {
    if (!top_navigation(w, uri, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT)) return;
    if (reload_mode()) {
        page_loaded(w, uri);
        return;
    }
    if (page_moves_mode()) {
        later(w, &page_moves);
        return;
    }
    if (g_mode == "render-crashes") {
        raise_failure(w, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        return;
    }
    if (!crash_mode() && g_mode != "page-hangs") return;
    if (g_mode == "crash-answer-first") open_gate(true);
    // Adoptions first: every call the address names, once; then a call of the page's own.
    g_awaited.clear();
    long long id = 11;
    const auto named = calls_named(uri);
    if (named.empty()) log_line("adopt none");
    for (const auto& [cmd, old_id] : named) {
        log_line("adopt " + cmd + "=" + old_id + " as " + std::to_string(id));
        g_awaited.insert(id);
        send_call(w, id, R"({"id":)" + std::to_string(id) + R"(,"adopt":)" + old_id + "}");
        ++id;
    }
    if (g_mode == "crash-adopt-first") open_gate(false);
    g_awaited.insert(20);
    send_call(w, 20, R"({"id":20,"cmd":"get_config_version","args":{}})");
}

void play_page(WebView* w, const std::string& uri) {
    g_window = w->window;
    g_first_uri = uri;
    if (reload_mode()) g_reloads_left = g_mode == "reload-often" ? 4 : 1;
    log_settings(w);
    log_window(w->window);
    if (!top_navigation(w, uri, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT)) return;
    if (g_mode == "render-crashes") {
        raise_failure(w, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        return;
    }
    for (const char* path : {"/index.html", "/assets/index-srievRVb.js", "/assets/index-B1ZgVBaJ.css",
                             "/nope.html", "/index.html?from=test#top"}) {
        request_resource(w, path);
    }
    // A request whose address cannot be read, and one whose response cannot be made.
    request_resource(w, "/unreadable.html", true);
    g_failing_responses = 1;
    request_resource(w, "/index.html?no-response");
    g_failing_responses = 0;
    // Minimised and restored.
    ShowWindow(w->window, SW_MINIMIZE);
    ShowWindow(w->window, SW_RESTORE);
    navigate_event(w, navigation_starting, "https://example.com/", "navigation");
    navigate_event(w, navigation_starting, "http://orvane.localhost.example.com/index.html", "navigation");
    navigate_event(w, frame_navigation_starting, "http://example.com/frame.html", "frame-navigation");
    if (auto* h = reinterpret_cast<ICoreWebView2NewWindowRequestedEventHandler*>(w->handlers[new_window])) {
        auto* args = make_object<NewWindowArgs>(new_window_args_vtable(), "new-window-args",
                                                {&IID_ICoreWebView2NewWindowRequestedEventArgs});
        args->uri = std::string(kOrigin) + "/index.html";
        invoke(h, reinterpret_cast<ICoreWebView2*>(w), reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
        log_line(std::string("new-window handled=") + (args->handled ? "1" : "0") +
                 " window=" + (args->window_given ? "1" : "0"));
        release(args);
    }
    if (g_mode == "browser-exits") {
        raise_failure(w, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        return;
    }
    if (g_mode == "unresponsive") {
        for (int i = 0; i < 3; ++i) raise_failure(w, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    }
    if (g_mode == "kind-unreadable") {
        raise_failure(w, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, true);
    }
    if (g_mode == "queue-full") {
        g_queue_full = true;
        SetTimer(nullptr, 0, kNoAnswerAfterMs, &no_answer_in_full_queue);
    }
    send_call(w, 1, R"({"id":1,"cmd":"get_config_version","args":{}})");
    send_message(w, "https://example.com/", R"({"id":2,"cmd":"get_config_version","args":{}})");
    send_call(w, 3, R"({"id":3,"cmd":"plugin:event|listen","args":{"event":"scan-progress","target":{"kind":"Any"},"handler":7}})");
    send_call(w, 4, R"({"id":4,"cmd":"start_scan","args":{}})");
    if (g_mode.empty()) {
        // A call nested far deeper than any of the bridge script's: its answer is an error, and the
        // page goes on. Logged by its depth alone.
        constexpr std::size_t kDepth = 200000;
        g_pending.insert(6);
        log_line("post-deep id=6 depth=" + std::to_string(kDepth));
        send_message(w, std::string(kOrigin) + "/index.html",
                     with_doc(R"({"id":6,"cmd":"get_config_version","args":)" + std::string(kDepth, '[') +
                                  std::string(kDepth, ']') + "}",
                              g_doc));
    }
    // "queue-full": the dialog call comes once the scan's answer has arrived (end_full_queue); the
    // crash modes: the page's process ends first (page_takes); the reload modes: the page reloads
    // (page_takes); the modes in which the page moves: the page's process ends once, now, and the page
    // loaded again moves (page_moves).
    if (g_mode == "queue-full" || crash_mode() || reload_mode()) return;
    if (page_moves_mode()) {
        later(w, [](WebView* w) { raise_failure(w, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
        return;
    }
    // The page stops running scripts once it has made its first calls: for good, or for a while
    // and then it makes its dialog call.
    if (g_mode == "page-hangs") {
        page_stops(PageRuns::hung);
        return;
    }
    if (g_mode == "page-busy") {
        page_stops(PageRuns::busy);
        later_after(w, kBusyForMs, &busy_page_runs);
        return;
    }
    if (g_mode == "page-slow") {
        slow_page_holds(w);
        return;
    }
    page_sends_dialog_call(w);
}

// NavigationStarting (or FrameNavigationStarting) for `uri`; true when the program cancelled it. The
// arguments say the navigation's kind, except on a runtime that has only their first interface.
bool navigate_event(WebView* w, Event e, const std::string& uri, const char* label, COREWEBVIEW2_NAVIGATION_KIND kind) {
    auto* h = reinterpret_cast<ICoreWebView2NavigationStartingEventHandler*>(w->handlers[e]);
    if (!h) {
        log_line(std::string(label) + " " + uri + " no-handler");
        return false;
    }
    const bool first =
        g_mode == "first-interfaces" || g_mode == "history-back-kindless" || g_mode == "reload-running-kindless";
    auto* args = make_object<NavigationArgs>(
        navigation_args_vtable(), "navigation-args",
        first ? std::vector<const IID*>{&IID_ICoreWebView2NavigationStartingEventArgs}
              : std::vector<const IID*>{&IID_ICoreWebView2NavigationStartingEventArgs,
                                        &IID_ICoreWebView2NavigationStartingEventArgs2,
                                        &IID_ICoreWebView2NavigationStartingEventArgs3});
    args->uri = uri;
    args->navigation_kind = kind;
    invoke(h, reinterpret_cast<ICoreWebView2*>(w), reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    const bool cancelled = args->cancel != FALSE;
    log_line(std::string(label) + " " + uri + " cancel=" + (cancelled ? "1" : "0") +
             " kind=" + std::to_string(static_cast<int>(kind)));
    release(args);
    return cancelled;
}

void request_resource(WebView* w, const std::string& path, bool uri_fails) {
    auto* h = reinterpret_cast<ICoreWebView2WebResourceRequestedEventHandler*>(w->handlers[resource_requested]);
    if (!h) return;
    auto* request = make_object<Request>(request_vtable(), "request", {&IID_ICoreWebView2WebResourceRequest});
    request->uri = std::string(kOrigin) + path;
    request->uri_fails = uri_fails;
    auto* args = make_object<ResourceArgs>(resource_args_vtable(), "resource-args",
                                           {&IID_ICoreWebView2WebResourceRequestedEventArgs});
    args->request = request;
    invoke(h, reinterpret_cast<ICoreWebView2*>(w), reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
    if (Response* r = args->response) {
        std::string name = path;
        for (char& c : name) {
            if (c == '/' || c == '?' || c == '#' || c == '=') c = '_';
        }
        write_file(g_log_path + "." + name, r->body);
        log_line("resource " + path + " " + std::to_string(r->status) + " " + r->headers);
    } else {
        log_line("resource " + path + " none");
    }
    release(args->response);
    release(args);
    release(request);
}

const ICoreWebView2Vtbl* webview_vtable() {
    static const ICoreWebView2Vtbl vt = [] {
        auto vt = base_vtable<ICoreWebView2Vtbl>();
        set(vt.get_Source, +[](WebView* w, LPWSTR* uri) -> HRESULT {
            *uri = co_string(w->source);
            return S_OK;
        });
        set(vt.get_Settings, +[](WebView* w, Settings** out) -> HRESULT {
            head_add_ref(w->settings);
            *out = w->settings;
            return S_OK;
        });
        set(vt.AddScriptToExecuteOnDocumentCreated,
            +[](WebView* w, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done)
                -> HRESULT {
                const std::string text = narrow(script);
                w->document_scripts.push_back(text);
                log_line(std::string("script-added ") + (text.find("__ORVANE__") != std::string::npos ? "1" : "0"));
                if (g_mode == "crash-before-navigation" && w->document_scripts.size() == 1) {
                    // Before this script is in (its completion comes after).
                    later(w, [](WebView* w) { raise_failure(w, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
                }
                // In the documents from its completion on.
                if (done) done->lpVtbl->AddRef(done);
                head_add_ref(w);
                const int n = static_cast<int>(w->document_scripts.size());
                post([w, done, n] {
                    const bool fails = g_mode == "script-fails";
                    if (!fails) ++w->scripts_in;
                    if (done) {
                        const std::wstring id = std::to_wstring(n);
                        invoke(done, fails ? E_OUTOFMEMORY : S_OK, id.c_str());
                        done->lpVtbl->Release(done);
                    }
                    release(w);
                });
                return S_OK;
            });
        set(vt.Navigate, +[](WebView* w, LPCWSTR uri) -> HRESULT {
            const std::string u = narrow(uri);
            log_line("navigate " + u + " scripts=" + std::to_string(w->scripts_in));
            const bool first = w->navigations++ == 0;
            g_pending.clear();  // the document that made them is gone
            hung_page_goes();
            head_add_ref(w);
            post([w, u, first] {
                if (!w->closing) {
                    if (first) {
                        play_page(w, u);
                    } else {
                        play_again(w, u);
                    }
                }
                release(w);
            });
            return S_OK;
        });
        set(vt.ExecuteScript, +[](WebView* w, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) -> HRESULT {
            const std::string text = narrow(script);
            log_line("script " + text);
            if (done) done->lpVtbl->AddRef(done);
            if (g_page_runs != PageRuns::yes) {
                g_held_scripts.push_back({text, done});
            } else {
                run_script(w, text, done);
            }
            return S_OK;
        });
        set(vt.AddWebResourceRequestedFilter, +[](WebView*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT c) -> HRESULT {
            log_line("filter " + narrow(uri) + " " + std::to_string(static_cast<int>(c)));
            return S_OK;
        });
        set(vt.Reload, +[](WebView*) -> HRESULT { return S_OK; });
        set(vt.add_WebResourceRequested, &add_handler<resource_requested>);
        set(vt.remove_WebResourceRequested, &remove_handler<resource_requested>);
        set(vt.add_NavigationStarting, &add_handler<navigation_starting>);
        set(vt.remove_NavigationStarting, &remove_handler<navigation_starting>);
        set(vt.add_FrameNavigationStarting, &add_handler<frame_navigation_starting>);
        set(vt.remove_FrameNavigationStarting, &remove_handler<frame_navigation_starting>);
        set(vt.add_NewWindowRequested, &add_handler<new_window>);
        set(vt.remove_NewWindowRequested, &remove_handler<new_window>);
        set(vt.add_ContentLoading, &add_handler<content_loading>);
        set(vt.remove_ContentLoading, &remove_handler<content_loading>);
        set(vt.add_WebMessageReceived, &add_handler<message_received>);
        set(vt.remove_WebMessageReceived, &remove_handler<message_received>);
        set(vt.add_ProcessFailed, &add_handler<process_failed>);
        set(vt.remove_ProcessFailed, &remove_handler<process_failed>);
        return vt;
    }();
    return &vt;
}

// ---- controller and environment ----

struct Controller : Head {
    WebView* webview = nullptr;
    BOOL allow_drop = TRUE;
    bool bounds_logged = false;
    ~Controller() { release(webview); }
};

const ICoreWebView2Controller4Vtbl* controller_vtable() {
    static const ICoreWebView2Controller4Vtbl vt = [] {
        auto vt = base_vtable<ICoreWebView2Controller4Vtbl>();
        set(vt.get_CoreWebView2, +[](Controller* c, WebView** out) -> HRESULT {
            if (!c->webview) return E_UNEXPECTED;
            head_add_ref(c->webview);
            *out = c->webview;
            return S_OK;
        });
        set(vt.put_IsVisible, +[](Controller*, BOOL v) -> HRESULT {
            log_line(std::string("visible ") + (v ? "1" : "0"));
            return S_OK;
        });
        set(vt.put_Bounds, +[](Controller* c, RECT r) -> HRESULT {
            if (!c->bounds_logged) {
                c->bounds_logged = true;
                log_line("bounds " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
            }
            return S_OK;
        });
        set(vt.MoveFocus, +[](Controller* c, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT {
            const HWND window = c->webview ? c->webview->window : nullptr;
            log_line(std::string("focus has-focus=") + (window && GetFocus() == window ? "1" : "0"));
            return S_OK;
        });
        set(vt.NotifyParentWindowPositionChanged, +[](Controller*) -> HRESULT { return S_OK; });
        set(vt.put_AllowExternalDrop, +[](Controller* c, BOOL v) -> HRESULT {
            c->allow_drop = v;
            if (c->webview) c->webview->settings->values["AllowExternalDrop"] = v;
            return S_OK;
        });
        set(vt.Close, +[](Controller* c) -> HRESULT {
            log_line("close");
            if (c->webview) {
                c->webview->closing = true;
                for (auto*& h : c->webview->handlers) {
                    if (h) h->lpVtbl->Release(h);
                    h = nullptr;
                }
            }
            return S_OK;
        });
        return vt;
    }();
    return &vt;
}

struct Environment : Head {};

const ICoreWebView2EnvironmentVtbl* environment_vtable() {
    static const ICoreWebView2EnvironmentVtbl vt = [] {
        auto vt = base_vtable<ICoreWebView2EnvironmentVtbl>();
        set(vt.CreateCoreWebView2Controller,
            +[](Environment*, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
                if (!done) return E_POINTER;
                done->lpVtbl->AddRef(done);
                // The controller comes once the window has taken the focus, as when the runtime is slow
                // to start: the window then has to hand the focus on to the web view by itself.
                post([parent, done] { once_focused(parent, [parent, done] {
                    if (g_mode == "controller-fails" || g_mode == "controller-no-file") {
                        invoke(done, g_mode == "controller-fails" ? E_ABORT : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                               static_cast<ICoreWebView2Controller*>(nullptr));
                        done->lpVtbl->Release(done);
                        return;
                    }
                    // "first-interfaces": a runtime that has only the first version of each interface.
                    const bool first = g_mode == "first-interfaces";
                    auto* settings = make_object<Settings>(
                        settings_vtable(), "settings",
                        first ? std::vector<const IID*>{&IID_ICoreWebView2Settings}
                              : std::vector<const IID*>{&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                                                        &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                                                        &IID_ICoreWebView2Settings5});
                    auto* webview = make_object<WebView>(webview_vtable(), "webview", {&IID_ICoreWebView2});
                    webview->settings = settings;
                    webview->window = parent;
                    auto* controller = make_object<Controller>(
                        controller_vtable(), "controller",
                        first ? std::vector<const IID*>{&IID_ICoreWebView2Controller}
                              : std::vector<const IID*>{&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                                                        &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4});
                    controller->webview = webview;
                    invoke(done, S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller));
                    done->lpVtbl->Release(done);
                    release(controller);
                }); });
                return S_OK;
            });
        set(vt.CreateWebResourceResponse, +[](Environment*, IStream* content, int status, LPCWSTR reason,
                                              LPCWSTR headers, Response** out) -> HRESULT {
            if (g_failing_responses > 0) {
                --g_failing_responses;
                *out = nullptr;
                return E_OUTOFMEMORY;
            }
            auto* r = make_object<Response>(response_vtable(), "response", {&IID_ICoreWebView2WebResourceResponse});
            r->status = status;
            r->reason = narrow(reason);
            r->headers = narrow(headers);
            if (content) {
                LARGE_INTEGER zero{};
                content->lpVtbl->Seek(content, zero, STREAM_SEEK_SET, nullptr);
                char buffer[65536];
                ULONG got = 0;
                while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof buffer, &got)) && got > 0) {
                    r->body.append(buffer, got);
                }
            }
            *out = r;
            return S_OK;
        });
        return vt;
    }();
    return &vt;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    if (const char* log = std::getenv("ORVANE_FAKE_WEBVIEW2_LOG")) g_log_path = log;
    if (const char* mode = std::getenv("ORVANE_FAKE_WEBVIEW2_MODE")) g_mode = mode;
    if (!done) return E_POINTER;
    log_line("environment data-folder=" + narrow(user_data_folder));
    if (g_mode == "no-runtime") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // the loader's own answer
    if (g_mode == "queue-full" &&
        !replace_program_import("user32.dll", "PostMessageW", reinterpret_cast<void*>(&post_message_into_full_queue),
                                reinterpret_cast<void**>(&g_post_message))) {
        log_line("queue-full no-import");
    }
    if (g_mode == "no-timers" && !replace_program_import("user32.dll", "SetTimer", reinterpret_cast<void*>(&refuse_timer),
                                                         reinterpret_cast<void**>(&g_set_timer))) {
        log_line("no-timers no-import");
    }
    if (scan_gated()) {
        g_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        g_gate_reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!replace_program_import("kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&create_file_behind_gate),
                                    reinterpret_cast<void**>(&g_create_file))) {
            log_line("gate no-import");
        }
    }
    done->lpVtbl->AddRef(done);
    post([done] {
        if (g_mode == "environment-fails" || g_mode == "access-denied" || g_mode == "no-runtime-async") {
            const HRESULT hr = g_mode == "access-denied"      ? E_ACCESSDENIED
                               : g_mode == "no-runtime-async" ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                                                              : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
            invoke(done, hr, static_cast<ICoreWebView2Environment*>(nullptr));
        } else {
            auto* env = make_object<Environment>(environment_vtable(), "environment", {&IID_ICoreWebView2Environment});
            invoke(done, S_OK, reinterpret_cast<ICoreWebView2Environment*>(env));
            release(env);
        }
        done->lpVtbl->Release(done);
    });
    return S_OK;
}
