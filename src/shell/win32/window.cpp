// The Win32 window with its WebView2 web view: the page served from the asset table under a plain-http
// origin of ours, the page bridge's channel, and the dialog plugin's boxes. The queue, the routing and
// the worker threads are the shared core's (shell/core.h).
//
// Threads: the UI thread (a COM single-threaded apartment) owns the window and every WebView2 object;
// COM is used on no other thread. Worker threads ask for a drain by posting a window message (one
// pending at a time, see ShellCore::push); a drain that must wait for the gap runs on a window timer.
//
// WebView2Loader.dll is loaded at run time by its full path beside the executable, never through the
// search path. No loader beside the program, or an environment step that finds no runtime, ends the
// program with a message box that says the runtime is missing; any other failure (a loader that cannot
// be loaded, any later step) ends it with a message that names the step and its HRESULT. Either way
// standard error gets "启动应用失败: " and the same text, and the exit code is 101.
//
// A page whose process ended, or stays unresponsive, is loaded again (shell/page_recovery.h), with the
// calls its predecessor left running named in the address so that the new page can adopt them. A
// reload the user asks for (the context menu's Refresh, the page's location.reload()) is made the
// same way, and is no failure.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/exe_path.h"
#include "platform/win32/system_library.h"
#include "platform/win32/wide.h"
#include "shell/core.h"
#include "shell/page_bridge.js.h"
#include "shell/page_recovery.h"
#include "shell/page_reload.h"
#include "shell/scheme.h"
#include "shell/win32/com.h"
#include "shell/win32/page_origin.h"

namespace orvane {

namespace {

constexpr UINT kDrainMessage = WM_APP + 1;  // wParam: delay in milliseconds
constexpr UINT kJobMessage = WM_APP + 2;    // runs the UI thread's next queued job
constexpr UINT_PTR kDrainTimer = 1;
// Catches up with a wake-up that could not be posted (a full message queue) and with jobs whose
// message was lost the same way.
constexpr UINT_PTR kCatchUpTimer = 2;
constexpr UINT kCatchUpPeriodMs = 500;
// Asks the page for a sign of life (shell/page_recovery.h, PageHeartbeat).
constexpr UINT_PTR kHeartbeatTimer = 3;
constexpr UINT kHeartbeatPeriodMs =
    static_cast<UINT>(std::chrono::duration_cast<std::chrono::milliseconds>(PageHeartbeat::kInterval).count());
// The heartbeat's script: it only has to run.
constexpr const wchar_t* kHeartbeatScript = L"0";
constexpr const wchar_t* kWindowClass = L"OrvaneMainWindow";

// Shown when no runtime is installed, or no loader stands beside the program.
constexpr const char* kRuntimeMissing =
    "本程序需要 Microsoft Edge WebView2 运行时，但未能启动它。请从 "
    "https://developer.microsoft.com/microsoft-edge/webview2/ 下载并安装 WebView2 运行时（Evergreen），"
    "然后重新打开本程序。";

// The environment step's documented answer when no runtime is installed. From any other step the
// same code means something else, and is shown as that step's failure.
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

constexpr const char* kLoadLoaderStep = "载入 WebView2Loader.dll";
constexpr const char* kEnvironmentStep = "创建 WebView2 环境";

// "网页视图未能启动：<step>失败（HRESULT 0x...）。", naming the data folder (when there is one) when
// access was denied.
std::string step_failure_text(const std::string& step, HRESULT hr, const std::wstring& folder) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = "网页视图未能启动：" + step + "失败（HRESULT " + code + "）。";
    if (hr == E_ACCESSDENIED && !folder.empty()) {
        text += "拒绝访问：请确认当前用户可以读写数据文件夹 " + to_utf8(folder) + "。";
    }
    return text;
}

// A Win32 error as an HRESULT; never a success code.
HRESULT error_hresult(DWORD error) { return error ? HRESULT_FROM_WIN32(error) : E_FAIL; }
HRESULT last_error_hresult() { return error_hresult(GetLastError()); }

using CreateEnvironmentFn = HRESULT STDAPICALLTYPE(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string take_string(LPWSTR text) {
    if (!text) return {};
    std::string out = to_utf8(text);
    CoTaskMemFree(text);
    return out;
}

// The web view's data folder: "%LOCALAPPDATA%\com.orvane.tool\WebView2" of the user the program runs
// as (the elevated user: always writable by it, shared with no other program); the temporary folder
// when the system names no local application data.
std::wstring data_folder(const std::string& identifier) {
    std::filesystem::path base;
    PWSTR local = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) && local) {
        base = local;
    }
    CoTaskMemFree(local);
    if (base.empty()) {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
    }
    return (base / to_wide(identifier) / L"WebView2").wstring();
}

void set_dpi_awareness() {
    using SetContextFn = BOOL WINAPI(HANDLE);
    if (auto set = system_function<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
        // Per-monitor V2 where the system has it (Windows 10 1703 on), else per-monitor.
        if (set(reinterpret_cast<HANDLE>(-4)) || set(reinterpret_cast<HANDLE>(-3))) return;
    }
    using SetAwarenessFn = HRESULT WINAPI(int);
    if (auto set = system_function<SetAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
        if (SUCCEEDED(set(2))) return;  // PROCESS_PER_MONITOR_DPI_AWARE
    }
    SetProcessDPIAware();
}

unsigned dpi_of_window(HWND hwnd) {
    using GetDpiFn = UINT WINAPI(HWND);
    static const auto get = system_function<GetDpiFn>(L"user32.dll", "GetDpiForWindow");
    if (get && hwnd) {
        if (UINT dpi = get(hwnd)) return dpi;
    }
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<unsigned>(dpi) : 96u;
}

// The DPI of the primary monitor, where the window opens.
unsigned primary_monitor_dpi() {
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    using GetMonitorDpiFn = HRESULT WINAPI(HMONITOR, int, UINT*, UINT*);
    static const auto get = system_function<GetMonitorDpiFn>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0, y = 0;
    if (get && SUCCEEDED(get(monitor, 0, &x, &y)) && x) return x;  // MDT_EFFECTIVE_DPI
    return dpi_of_window(nullptr);
}

// The outer rectangle for a client area of `width` x `height` device pixels at `dpi`.
RECT outer_rect(int width, int height, DWORD style, unsigned dpi) {
    RECT r{0, 0, width, height};
    using AdjustFn = BOOL WINAPI(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = system_function<AdjustFn>(L"user32.dll", "AdjustWindowRectExForDpi");
    if (adjust) {
        adjust(&r, style, FALSE, 0, dpi);
    } else {
        AdjustWindowRectEx(&r, style, FALSE, 0);
    }
    return r;
}

// The icon from 128 x 128 RGBA pixels, row after row.
HICON icon_from_rgba(const std::vector<unsigned char>& rgba, int size) {
    if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return nullptr;
    BITMAPV5HEADER h{};
    h.bV5Size = sizeof h;
    h.bV5Width = size;
    h.bV5Height = -size;  // top-down
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    h.bV5Compression = BI_BITFIELDS;
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    if (!color || !bits) return nullptr;
    auto* out = static_cast<unsigned char*>(bits);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        out[i] = rgba[i + 2];
        out[i + 1] = rgba[i + 1];
        out[i + 2] = rgba[i];
        out[i + 3] = rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(color);
    if (mask) DeleteObject(mask);
    return icon;
}

class Win32Shell final : public ShellCore {
public:
    using ShellCore::ShellCore;

    Result<void> run_loop();

private:
    // ---- ShellCore ----
    bool schedule_drain(std::chrono::milliseconds delay) override {
        // From any thread; a window that is gone drains no more.
        HWND target = post_target_.load();
        if (!target) return true;
        if (PostMessageW(target, kDrainMessage, static_cast<WPARAM>(delay.count()), 0)) return true;
        wake_lost_ = true;  // the catch-up timer drains instead
        return false;
    }

    bool run_page_script(const std::string& script) override {
        if (!webview_) return false;
        webview_->ExecuteScript(to_wide(script).c_str(), nullptr);
        return true;
    }

    void message_box(std::uint64_t id, const MessageBoxArgs& args) override {
        // Not inside the web view's event: a modal loop there would run its events re-entrantly.
        post_job([this, id, args] {
            UINT flags = args.ok_cancel ? MB_OKCANCEL : MB_OK;
            flags |= args.kind == "error"     ? MB_ICONERROR
                     : args.kind == "warning" ? MB_ICONWARNING
                                              : (args.ok_cancel ? MB_ICONQUESTION : MB_ICONINFORMATION);
            const int pressed =
                MessageBoxW(hwnd_, to_wide(args.message).c_str(), to_wide(args.title).c_str(), flags);
            reply(id, nlohmann::ordered_json(pressed == IDOK));
        });
    }

    void file_dialog(std::uint64_t id, bool save, const std::string& title) override {
        post_job([this, id, save, title] {
            std::wstring file(32768, L'\0');
            std::wstring wtitle = to_wide(title);
            OPENFILENAMEW ofn{};
            ofn.lStructSize = sizeof ofn;
            ofn.hwndOwner = hwnd_;
            ofn.lpstrFile = file.data();
            ofn.nMaxFile = static_cast<DWORD>(file.size());
            ofn.lpstrTitle = wtitle.c_str();
            ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR |
                        (save ? OFN_OVERWRITEPROMPT : (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST));
            const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
            nlohmann::ordered_json value = nullptr;
            if (chosen) value = to_utf8(file.c_str());
            reply(id, value);
        });
    }

    // ---- the UI thread's own jobs ----
    // A job whose message cannot be posted waits for the catch-up timer.
    void post_job(std::function<void()> job) {
        jobs_.push_back(std::move(job));
        if (PostMessageW(hwnd_, kJobMessage, 0, 0)) ++job_messages_;
    }
    void run_next_job() {
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        job();
    }

    // A fatal start-up failure: the first one is noted and ends the event loop, which then shows it
    // (report_failure). Thrown to leave our own frames up to the handler's edge or the loop; a box
    // shown here, inside the runtime's callbacks, would run them re-entrantly and fail again.
    struct StartFailure {};
    [[noreturn]] void start_failed(const std::string& description) {
        if (failure_.empty()) {
            failure_ = description;
            if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
            PostQuitMessage(101);
        }
        throw StartFailure{};
    }
    // The description in a message box and, after "启动应用失败: ", on standard error; exit code 101.
    [[noreturn]] void report_failure() {
        std::cerr << "启动应用失败: " << failure_ << std::endl;
        MessageBoxW(nullptr, to_wide(failure_).c_str(), to_wide(context().product_name).c_str(),
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        std::fflush(nullptr);
        std::_Exit(101);
    }
    [[noreturn]] void runtime_missing() { start_failed(kRuntimeMissing); }
    // A step of the web view failed with `hr`.
    [[noreturn]] void step_failed(const std::string& step, HRESULT hr) {
        start_failed(step_failure_text(step, hr, data_folder_));
    }
    void check(HRESULT hr, const char* step) {
        if (FAILED(hr)) step_failed(step, hr);
    }
    // The environment step is the one that looks for the runtime: its "not found" says none is installed.
    void check_environment(HRESULT hr) {
        if (hr == kNoRuntime) runtime_missing();
        check(hr, kEnvironmentStep);
    }

    // The page's process failed: load the page again, or give up (shell/page_recovery.h).
    void page_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void recover(PageRecovery::Action action);
    void load_page(bool recovered);
    // The user (or the page) asked for a reload: the window's own, once the event that asked is over.
    void user_reload();
    void navigate(const std::string& uri);
    // On the heartbeat's timer: ask the page for a sign of life, or report that it gave none.
    void heartbeat();

    bool create_window();
    void start_web_view();
    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
    void apply_settings();
    Com<ICoreWebView2WebResourceResponse> make_response(const AssetResponse& answer);
    void add_handlers();
    void fit_web_view();
    void close_web_view();

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

    HWND hwnd_ = nullptr;                    // UI thread
    std::atomic<HWND> post_target_{nullptr};  // the window while it exists, for worker threads
    HICON icon_ = nullptr;
    HMODULE loader_ = nullptr;
    std::wstring data_folder_;
    std::string failure_;  // the fatal start-up failure, once there is one
    std::deque<std::function<void()>> jobs_;
    std::size_t job_messages_ = 0;         // job messages posted and not yet handled
    std::atomic<bool> wake_lost_{false};   // a drain could not be posted
    bool minimised_ = false;
    // When the page is loaded again, and the heartbeat that asks it for a sign of life.
    struct PageWatch {
        PageRecovery recovery;
        PageHeartbeat heartbeat;
    };
    // Shared with the completions of the heartbeat's script calls, which hold it weakly: one that
    // comes after the window is gone finds nothing.
    std::shared_ptr<PageWatch> watch_ = std::make_shared<PageWatch>();
    Com<ICoreWebView2WebResourceResponse> error_response_;  // for a request that cannot be answered otherwise
    Com<ICoreWebView2Environment> environment_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> webview_;
    int scripts_pending_ = 0;
    bool navigated_ = false;  // the first navigation was made: the document scripts are in
    bool reload_asked_ = false;  // a reload the user asked for waits in the jobs
    // A reload asked for before the document scripts were in: the first navigation goes there.
    std::optional<std::string> first_address_;
    struct Token {
        HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken);
        EventRegistrationToken token;
    };
    std::vector<Token> tokens_;
};

bool Win32Shell::create_window() {
    const WindowConfig& wc = context().windows.front();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = &Win32Shell::window_proc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = kWindowClass;
    icon_ = icon_from_rgba(context().icon_rgba, context().icon_size);
    cls.hIcon = icon_;
    cls.hIconSm = icon_;
    if (!RegisterClassExW(&cls)) return false;

    DWORD style = WS_OVERLAPPEDWINDOW;  // title bar, border, resizable, minimise and maximise boxes
    if (!wc.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    const unsigned dpi = primary_monitor_dpi();
    const RECT outer = outer_rect(scale_for_dpi(wc.width, dpi), scale_for_dpi(wc.height, dpi), style, dpi);
    const int w = outer.right - outer.left;
    const int h = outer.bottom - outer.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (wc.center) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi)) {
            x = mi.rcWork.left + ((mi.rcWork.right - mi.rcWork.left) - w) / 2;
            y = mi.rcWork.top + ((mi.rcWork.bottom - mi.rcWork.top) - h) / 2;
        }
    }
    hwnd_ = CreateWindowExW(0, kWindowClass, to_wide(wc.title).c_str(), style, x, y, w, h, nullptr, nullptr,
                            instance, this);
    if (!hwnd_) return false;
    post_target_ = hwnd_;
    // Per-monitor awareness: the size above was for the primary monitor; the window may have opened
    // on another one (CreateWindowEx does not scale it).
    const unsigned actual = dpi_of_window(hwnd_);
    if (actual != dpi) {
        const RECT r = outer_rect(scale_for_dpi(wc.width, actual), scale_for_dpi(wc.height, actual), style, actual);
        SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    }
    if (icon_) {
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    }
    if (wc.visible) {
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        UpdateWindow(hwnd_);
        if (wc.focus) SetForegroundWindow(hwnd_);
    }
    return true;
}

void Win32Shell::start_web_view() {
    // Only the loader beside the executable, and its own dependencies from the system folder.
    const auto exe = system_exe_path().executable();
    if (!exe) step_failed(kLoadLoaderStep, E_FAIL);
    const std::wstring path = (exe->parent_path() / L"WebView2Loader.dll").wstring();
    loader_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!loader_) {
        // Missing means no loader stands beside the program; a loader that is there but cannot be
        // loaded (damaged, for another processor) is a failure of this step. The data folder plays
        // no part in it.
        const DWORD error = GetLastError();
        if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) runtime_missing();
        start_failed(step_failure_text(kLoadLoaderStep, error_hresult(error), {}));
    }
    auto create = reinterpret_cast<CreateEnvironmentFn*>(
        reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create) step_failed("从 WebView2Loader.dll 取得 CreateCoreWebView2EnvironmentWithOptions", last_error_hresult());
    data_folder_ = data_folder(context().identifier);
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT result, ICoreWebView2Environment* environment) { return on_environment(result, environment); });
    check_environment(create(nullptr, data_folder_.c_str(), nullptr, handler.get()));
}

HRESULT Win32Shell::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    check_environment(result);
    if (!environment) step_failed(kEnvironmentStep, E_POINTER);
    if (!hwnd_) return S_OK;  // closed meanwhile
    environment->AddRef();
    environment_ = Com<ICoreWebView2Environment>(environment);
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this](HRESULT r, ICoreWebView2Controller* controller) { return on_controller(r, controller); });
    check(environment_->CreateCoreWebView2Controller(hwnd_, handler.get()), "创建 WebView2 控制器");
    return S_OK;
}

HRESULT Win32Shell::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    check(result, "创建 WebView2 控制器");
    if (!controller) step_failed("创建 WebView2 控制器", E_POINTER);
    controller->AddRef();
    Com<ICoreWebView2Controller> owned(controller);
    if (!hwnd_) {
        owned->Close();  // closed meanwhile
        return S_OK;
    }
    controller_ = owned;
    // Catches up with wake-ups and jobs whose message could not be posted; without it a full queue
    // could stall the page's calls for good.
    if (!SetTimer(hwnd_, kCatchUpTimer, kCatchUpPeriodMs, nullptr)) step_failed("设置窗口计时器", last_error_hresult());
    // Without it a hung page would only be found while the user presses keys.
    if (!SetTimer(hwnd_, kHeartbeatTimer, kHeartbeatPeriodMs, nullptr)) step_failed("设置窗口计时器", last_error_hresult());
    check(controller_->get_CoreWebView2(webview_.put()), "取得网页视图");
    if (!webview_) step_failed("取得网页视图", E_POINTER);
    apply_settings();
    add_handlers();
    fit_web_view();
    check(controller_->put_IsVisible(minimised_ ? FALSE : TRUE), "显示网页视图");
    // The window took the keyboard focus before the web view existed: hand it on now.
    if (GetFocus() == hwnd_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);

    // The bridge (and the dialog plugin's page part) stand in every document before its own script;
    // the first navigation waits until the web view has taken them (and goes to the recovered page
    // when a reload was asked for meanwhile).
    std::vector<std::string> scripts{kPageBridgeScript};
    if (dialog_enabled()) scripts.emplace_back(kDialogScript);
    scripts_pending_ = static_cast<int>(scripts.size());
    for (const auto& script : scripts) {
        auto done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                 IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [this](HRESULT r, LPCWSTR) {
                check(r, "注册页面脚本");
                if (--scripts_pending_ == 0 && webview_ && !navigated_) {
                    navigated_ = true;
                    if (first_address_) {
                        navigate(*std::exchange(first_address_, std::nullopt));
                    } else {
                        load_page(false);
                    }
                }
                return S_OK;
            });
        check(webview_->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), done.get()), "注册页面脚本");
    }
    return S_OK;
}

// The start page; loaded again (after a crash, or for a reload the user asked for) with "?recovered=1"
// and each call still running as "&<command>=<id>", which the page adopts as it needs.
void Win32Shell::load_page(bool recovered) {
    std::string uri = std::string(kWinOrigin) + "/" + context().windows.front().start_page;
    if (recovered) {
        // The failed document is gone from now on: answers that come for it, or wait in the queue,
        // are kept for the new one (a drain into a dead page would lose them).
        uri = reload_address(std::move(uri));
    }
    // The sign of life asked of the document that goes counts for nothing.
    watch_->heartbeat.reset();
    if (!navigated_) {
        // The document scripts are not in yet: a page loaded now would have no bridge.
        first_address_ = std::move(uri);
        return;
    }
    navigate(uri);
}

// Run as a job, never inside the event that asked: there the runtime is still handling the navigation
// it reports, and Navigate would start another one in the middle of it. Reloads asked for before the
// job runs (a second click of Refresh) make no second one.
void Win32Shell::user_reload() {
    if (reload_asked_) return;
    reload_asked_ = true;
    post_job([this] {
        reload_asked_ = false;
        if (webview_ && failure_.empty()) load_page(true);
    });
}

void Win32Shell::navigate(const std::string& uri) { check(webview_->Navigate(to_wide(uri).c_str()), "打开页面"); }

void Win32Shell::page_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    const auto now = PageRecovery::Clock::now();
    PageRecovery::Action action = PageRecovery::Action::wait;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
        action = watch_->recovery.exited(now);
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        action = watch_->recovery.unresponsive(now);
    }
    recover(action);
}

void Win32Shell::recover(PageRecovery::Action action) {
    if (action == PageRecovery::Action::give_up) {
        start_failed(page_reload_failure_text(watch_->recovery.give_up_span()));
    }
    if (action == PageRecovery::Action::reload && webview_) load_page(true);
}

// WebView2 reports a hung page (ProcessFailed, RENDER_PROCESS_UNRESPONSIVE) only when the user gives
// it input; this finds one that is left alone, or used with the mouse only. The engine's report
// stays a second source: both go to the same PageRecovery, which reloads only for a question left
// unanswered for long. Each answer to the heartbeat tells it that the page runs: WebView2 never says
// that a page it reported answers again.
void Win32Shell::heartbeat() {
    if (!webview_ || !navigated_ || !failure_.empty()) return;
    const auto now = PageRecovery::Clock::now();
    PageHeartbeat& beat = watch_->heartbeat;
    switch (beat.tick(now)) {
        case PageHeartbeat::Tick::send: {
            const std::uint64_t probe = beat.probe();
            // Any completion is an answer: an error too means the page's process got to it.
            auto done = make_handler<ICoreWebView2ExecuteScriptCompletedHandler,
                                     IID_ICoreWebView2ExecuteScriptCompletedHandler>(
                [weak = std::weak_ptr<PageWatch>(watch_), probe](HRESULT, LPCWSTR) -> HRESULT {
                    auto watch = weak.lock();
                    if (watch && watch->heartbeat.answered(probe)) watch->recovery.answered(PageRecovery::Clock::now());
                    return S_OK;
                });
            // A call that could not be made is no call in flight, and no answer of the page's.
            if (FAILED(webview_->ExecuteScript(kHeartbeatScript, done.get()))) beat.reset();
            break;
        }
        case PageHeartbeat::Tick::unanswered:
            recover(watch_->recovery.unanswered(beat.asked(), now));
            break;
    }
}

void Win32Shell::apply_settings() {
#ifdef NDEBUG
    constexpr BOOL debug_build = FALSE;
#else
    constexpr BOOL debug_build = TRUE;
#endif
    const WindowConfig& wc = context().windows.front();
    const char* step = "应用网页视图设置";
    Com<ICoreWebView2Settings> settings;
    check(webview_->get_Settings(settings.put()), step);
    if (!settings) step_failed(step, E_POINTER);
    check(settings->put_IsScriptEnabled(TRUE), step);
    check(settings->put_IsWebMessageEnabled(TRUE), step);
    check(settings->put_AreDefaultScriptDialogsEnabled(TRUE), step);
    check(settings->put_AreHostObjectsAllowed(FALSE), step);  // the page reaches us through messages only
    check(settings->put_IsZoomControlEnabled(wc.zoom_hotkeys ? TRUE : FALSE), step);  // Ctrl +/-/0 and Ctrl+wheel
    check(settings->put_AreDevToolsEnabled(debug_build), step);      // development builds only
    check(settings->put_AreDefaultContextMenusEnabled(TRUE), step);  // copy of selected result text
    check(settings->put_IsStatusBarEnabled(FALSE), step);            // no link targets shown over the page
    // Newer interfaces, when the runtime has them; the window works without.
    if (auto s3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        // Reload, back, find, print and the developer-tools keys: development builds only. Editing
        // keys (copy, paste, select all) are not browser accelerators and always work.
        check(s3->put_AreBrowserAcceleratorKeysEnabled(debug_build), step);
    }
    if (auto s4 = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
        check(s4->put_IsGeneralAutofillEnabled(TRUE), step);
        check(s4->put_IsPasswordAutosaveEnabled(FALSE), step);
    }
    // Files dropped on the window are the shell's: they never reach the page or navigate it away.
    if (auto c4 = controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
        check(c4->put_AllowExternalDrop(wc.drag_drop ? FALSE : TRUE), step);
    }
}

Com<ICoreWebView2WebResourceResponse> Win32Shell::make_response(const AssetResponse& answer) {
    Com<ICoreWebView2WebResourceResponse> response;
    if (!environment_) return response;
    Com<IStream> stream;
    if (!answer.body.empty()) {
        stream = Com<IStream>(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                                static_cast<UINT>(answer.body.size())));
        if (!stream) return response;
    }
    const wchar_t* reason = answer.status == 200 ? L"OK" : answer.status == 404 ? L"Not Found" : L"Internal Server Error";
    const std::wstring headers = L"Content-Type: " + to_wide(answer.content_type);
    if (FAILED(environment_->CreateWebResourceResponse(stream.get(), answer.status, reason, headers.c_str(),
                                                       response.put()))) {
        response.reset();
    }
    return response;
}

void Win32Shell::add_handlers() {
    const char* step = "注册网页视图事件";
    EventRegistrationToken token{};
    // Made now, while nothing has failed: the answer to a request that cannot be answered otherwise.
    error_response_ = make_response(AssetResponse{500, "text/plain", {}});
    if (!error_response_) step_failed(step, E_FAIL);
    const std::wstring filter = to_wide(kWinRequestFilter);
    check(webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL), step);
    // Every request the filter lets in gets our answer: the asset, a 404, or the error response. One
    // left unanswered would be fetched from the network, where any local program may answer for
    // this origin's ".localhost" name.
    auto requested = make_handler<ICoreWebView2WebResourceRequestedEventHandler,
                                  IID_ICoreWebView2WebResourceRequestedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            Com<ICoreWebView2WebResourceResponse> response;
            Com<ICoreWebView2WebResourceRequest> request;
            LPWSTR uri = nullptr;
            if (SUCCEEDED(args->get_Request(request.put())) && request && SUCCEEDED(request->get_Uri(&uri)) && uri) {
                const std::string path = own_request_path(take_string(uri));
                response = make_response(path.empty() ? AssetResponse{404, "text/plain", "Not Found"}
                                                      : serve_asset(*context().assets, path));
            }
            if (!response) response = error_response_;
            return args->put_Response(response.get());
        });
    check(webview_->add_WebResourceRequested(requested.get(), &token), step);
    tokens_.push_back({&ICoreWebView2::remove_WebResourceRequested, token});

    // Only our own page, in the top frame and in every frame; never a second window. One page has no
    // history to go through: Back (the context menu's, or the page's own history.back()) would show an
    // earlier document of it, without what this one shows. A runtime that does not say a navigation's
    // kind lets it through, and the document it brings is the one heard (ContentLoading below).
    //
    // A reload of the top frame (the context menu's Refresh, the page's own location.reload()) would
    // load the same address again: on the first page that address names no call, and on a page loaded
    // again it names each call by the id an earlier document knew it by, not the one the core knows it
    // by now, so the scan that runs is lost either way. It is refused, and the window loads the page
    // again itself (load_page, as a job once this event has returned), naming what the page was owed.
    // That reload is no failure: PageRecovery never hears of it, so it counts towards no bound,
    // however often the user asks; and it cannot come back here as a reload, as it goes to a fresh
    // address (a new token). A runtime that does not say the kind: a top-level navigation to exactly
    // the address of the document shown (its Source) is taken for a reload. The documented contract
    // is that a reload navigates to the URI of the current top-level document, and that Source stays
    // the same through it; the window's own navigations never go to the address shown, and a page of
    // ours that sets its location to where it already is would lose the scan just the same.
    const auto navigation_handler = [this](bool top_frame) {
        return make_handler<ICoreWebView2NavigationStartingEventHandler,
                            IID_ICoreWebView2NavigationStartingEventHandler>(
            [this, top_frame](ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                LPWSTR raw = nullptr;
                const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? take_string(raw) : std::string();
                if (!is_own_uri(uri)) {
                    args->put_Cancel(TRUE);
                    return S_OK;
                }
                Com<ICoreWebView2NavigationStartingEventArgs3> args3;
                COREWEBVIEW2_NAVIGATION_KIND kind{};
                const bool kind_known =
                    SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationStartingEventArgs3,
                                                   reinterpret_cast<void**>(args3.put()))) &&
                    args3 && SUCCEEDED(args3->get_NavigationKind(&kind));
                if (kind_known && kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD) {
                    args->put_Cancel(TRUE);
                    return S_OK;
                }
                if (!top_frame) return S_OK;
                bool reload = kind_known && kind == COREWEBVIEW2_NAVIGATION_KIND_RELOAD;
                if (!kind_known) {
                    LPWSTR source = nullptr;
                    reload = sender && SUCCEEDED(sender->get_Source(&source)) && take_string(source) == uri;
                }
                if (reload) {
                    args->put_Cancel(TRUE);
                    user_reload();
                }
                return S_OK;
            });
    };
    auto navigation = navigation_handler(true);
    check(webview_->add_NavigationStarting(navigation.get(), &token), step);
    tokens_.push_back({&ICoreWebView2::remove_NavigationStarting, token});
    auto frame_navigation = navigation_handler(false);
    check(webview_->add_FrameNavigationStarting(frame_navigation.get(), &token), step);
    tokens_.push_back({&ICoreWebView2::remove_FrameNavigationStarting, token});

    auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            args->put_Handled(TRUE);  // handled, and no window given: nothing opens
            return S_OK;
        });
    check(webview_->add_NewWindowRequested(new_window.get(), &token), step);
    tokens_.push_back({&ICoreWebView2::remove_NewWindowRequested, token});

    // A new document starts without listeners, is the one heard from now on, and owes no answer to a
    // question asked of the one before (whose answer may never come). Whatever brought it (a reload
    // of ours, the page's own navigation), its address is the web view's Source by now: the source
    // changes once a navigation commits, before its content loads.
    auto content = make_handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
        [this](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            LPWSTR source = nullptr;
            page_changed(sender && SUCCEEDED(sender->get_Source(&source)) ? take_string(source) : std::string());
            watch_->heartbeat.reset();
            return S_OK;
        });
    check(webview_->add_ContentLoading(content.get(), &token), step);
    tokens_.push_back({&ICoreWebView2::remove_ContentLoading, token});

    // The bridge answers only our origin's top frame (frames post through their own event).
    auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            LPWSTR source = nullptr;
            if (FAILED(args->get_Source(&source)) || !is_own_uri(take_string(source))) return S_OK;
            LPWSTR text = nullptr;
            if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;
            on_message(take_string(text), true);
            return S_OK;
        });
    check(webview_->add_WebMessageReceived(message.get(), &token), step);
    tokens_.push_back({&ICoreWebView2::remove_WebMessageReceived, token});

    auto failed = make_handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            // Only a kind that was read is acted on: a report that cannot say what failed changes nothing.
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                std::string text = "网页视图未能继续运行：WebView2 浏览器进程意外退出";
                int exit_code = 0;
                Com<ICoreWebView2ProcessFailedEventArgs2> args2;
                if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2,
                                                   reinterpret_cast<void**>(args2.put()))) &&
                    args2 && SUCCEEDED(args2->get_ExitCode(&exit_code))) {
                    text += "（退出码 " + std::to_string(exit_code) + "）";
                }
                start_failed(text + "。");
            }
            page_process_failed(kind);  // the back end's state is kept
            return S_OK;
        });
    check(webview_->add_ProcessFailed(failed.get(), &token), step);
    tokens_.push_back({&ICoreWebView2::remove_ProcessFailed, token});
}

void Win32Shell::fit_web_view() {
    if (!controller_ || !hwnd_) return;
    RECT r{};
    GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
}

void Win32Shell::close_web_view() {
    watch_->heartbeat.reset();
    if (webview_) {
        for (const auto& t : tokens_) (webview_.get()->*t.remove)(t.token);
    }
    tokens_.clear();
    error_response_.reset();
    webview_.reset();
    if (controller_) controller_->Close();
    controller_.reset();
    environment_.reset();
}

LRESULT CALLBACK Win32Shell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        auto* self = static_cast<Win32Shell*>(create->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    // No exception unwinds through the system's frames of the message dispatch.
    try {
        return self->handle(msg, wp, lp);
    } catch (...) {
        return 0;
    }
}

LRESULT Win32Shell::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case kDrainMessage:
            // Without its timer the drain goes now rather than never.
            if (wp == 0 || !SetTimer(hwnd_, kDrainTimer, static_cast<UINT>(wp), nullptr)) drain();
            return 0;
        case WM_TIMER:
            if (wp == kDrainTimer) {
                KillTimer(hwnd_, kDrainTimer);
                drain();
                return 0;
            }
            if (wp == kCatchUpTimer) {
                if (wake_lost_.exchange(false)) drain();
                while (jobs_.size() > job_messages_) run_next_job();
                return 0;
            }
            if (wp == kHeartbeatTimer) {
                heartbeat();
                return 0;
            }
            break;
        case kJobMessage:
            if (job_messages_ > 0) --job_messages_;
            run_next_job();
            return 0;
        case WM_SIZE:
            // Minimised, the web view is hidden: its page stops drawing while a long scan runs.
            if ((wp == SIZE_MINIMIZED) != minimised_) {
                minimised_ = wp == SIZE_MINIMIZED;
                if (controller_) controller_->put_IsVisible(minimised_ ? FALSE : TRUE);
            }
            if (!minimised_) fit_web_view();
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            break;
        case WM_SETFOCUS:
            if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case WM_DPICHANGED: {
            // The suggested rectangle keeps the logical size on the new monitor.
            const auto* r = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            post_target_ = nullptr;
            close_web_view();
            KillTimer(hwnd_, kDrainTimer);
            KillTimer(hwnd_, kCatchUpTimer);
            KillTimer(hwnd_, kHeartbeatTimer);
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

Result<void> Win32Shell::run_loop() {
    set_dpi_awareness();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return make_error("COM could not be initialised: " + win32_error_text(static_cast<DWORD>(com)));
    if (!create_window()) return make_error("the window could not be created: " + win32_error_text(GetLastError()));
    try {
        start_web_view();
    } catch (const StartFailure&) {
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (!failure_.empty()) report_failure();
    close_web_view();
    if (icon_) DestroyIcon(icon_);
    CoUninitialize();
    return {};
}

}  // namespace

Result<void> run_window(ShellSetup setup, AppContext context) {
    Win32Shell shell(std::move(setup), std::move(context));
    auto r = shell.run_loop();
    if (!r) return r;
    shell.leave_if_busy();
    return {};
}

}  // namespace orvane
