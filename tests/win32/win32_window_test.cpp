// The Windows program itself, orvane.exe, started under Wine on the tests' display: its file (GUI
// subsystem, resources, imports), the web view driven through a test double of WebView2Loader.dll,
// and the fatal start-up message when the runtime is missing or fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_version_reader.h"
#include "platform/win32/system_library.h"
#include "platform/win32/wide.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr const char* kRuntimeMissing =
    "本程序需要 Microsoft Edge WebView2 运行时，但未能启动它。请从 "
    "https://developer.microsoft.com/microsoft-edge/webview2/ 下载并安装 WebView2 运行时（Evergreen），"
    "然后重新打开本程序。";

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A program folder: orvane.exe, a loader (or none) and a small check list beside it.
struct ProgramDir {
    test::ScratchDir dir;
    fs::path exe;

    explicit ProgramDir(const char* loader) {
        exe = dir / "orvane.exe";
        fs::copy_file(ORVANE_PROGRAM, exe);
        if (loader) fs::copy_file(loader, dir / "WebView2Loader.dll");
        dir.write("check_config.yaml",
                  "version: \"2026.12.15\"\n"
                  "checks:\n"
                  "  - {id: a, category: VDI, name: 目录一, type: directory_exists, severity: error, path: 'C:\\Windows'}\n"
                  "  - {id: b, category: VOI, name: 目录二, type: directory_exists, severity: info, path: 'C:\\nowhere'}\n"
                  "  - {id: c, category: VOI, name: 目录三, type: directory_exists, severity: info, path: 'C:\\'}\n");
    }
};

struct Finished {
    DWORD exit_code = 0;
    std::string err;
    std::vector<std::string> boxes;  // "title | text" of each message box, dismissed with OK
    bool timed_out = false;
};

// Collects the message boxes of process `pid`.
struct BoxSearch {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK find_box(HWND hwnd, LPARAM data) {
    auto* search = reinterpret_cast<BoxSearch*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    if (pid == search->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) search->found.push_back(hwnd);
    return TRUE;
}

// Starts the program with `env` added to the environment and standard error in a file; every message
// box it shows is read and dismissed with OK. Waits at most `limit`.
Finished run_program(const ProgramDir& program, const std::vector<std::pair<std::string, std::string>>& env,
                     std::chrono::seconds limit = 60s) {
    Finished result;
    const fs::path err_path = program.dir / "stderr.txt";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE err = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    for (const auto& [k, v] : env) SetEnvironmentVariableW(to_wide(k).c_str(), to_wide(v).c_str());
    // The program inherits these two handles only: anything it starts (Wine's desktop process, when
    // the program opens the first window) would otherwise hold the test's own output open.
    HANDLE inherited[] = {null_in, err};
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_buffer(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
    InitializeProcThreadAttributeList(list, 1, 0, &list_size);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                              nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in;
    si.StartupInfo.hStdOutput = err;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = list;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + program.exe.wstring() + L"\"";
    const BOOL started =
        CreateProcessW(program.exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                       program.dir.path().c_str(), &si.StartupInfo, &pi);
    DeleteProcThreadAttributeList(list);
    for (const auto& [k, v] : env) SetEnvironmentVariableW(to_wide(k).c_str(), nullptr);
    CloseHandle(err);
    CloseHandle(null_in);
    if (!started) {
        ADD_FAILURE() << "orvane.exe did not start: " << win32_error_text(GetLastError());
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::set<HWND> seen;
    while (WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT) {
        BoxSearch search{pi.dwProcessId, {}};
        EnumWindows(&find_box, reinterpret_cast<LPARAM>(&search));
        for (HWND box : search.found) {
            if (!seen.insert(box).second) continue;
            wchar_t title[256] = {};
            wchar_t text[2048] = {};
            GetWindowTextW(box, title, 256);
            GetDlgItemTextW(box, 0xFFFF, text, 2048);  // the message box's text
            result.boxes.push_back(to_utf8(title) + " | " + to_utf8(text));
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            TerminateProcess(pi.hProcess, 999);
            WaitForSingleObject(pi.hProcess, 5000);
            break;
        }
    }
    GetExitCodeProcess(pi.hProcess, &result.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    result.err = read_all(err_path);
    return result;
}

// ---- the file ----

TEST(Win32Program, IsAStaticGuiProgramWithItsResources) {
    const std::string image = read_all(ORVANE_PROGRAM);
    ASSERT_GT(image.size(), 4096u);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    // Imports: system libraries only (no C++ runtime, no threads library, no loader linked in).
    HMODULE self = LoadLibraryExW(fs::path(ORVANE_PROGRAM).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(self, nullptr);
    auto* base = reinterpret_cast<const unsigned char*>(self);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto& dir = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::set<std::string> imports;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        std::string name = reinterpret_cast<const char*>(base + d->Name);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        imports.insert(name);
    }
    const std::set<std::string> system{"advapi32.dll", "bcrypt.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll",
                                       "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "shell32.dll",
                                       "shlwapi.dll", "user32.dll", "version.dll", "ws2_32.dll"};
    for (const auto& name : imports) EXPECT_TRUE(system.count(name)) << "imports " << name;
    EXPECT_TRUE(imports.count("kernel32.dll"));

    // Manifest: common controls 6.0.0.0 and no requested execution level.
    HRSRC m = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(m, nullptr);
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(self, m))), SizeofResource(self, m));
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
    EXPECT_EQ(manifest.find("dpiAware"), std::string::npos);
    // The icon group 32512 in English (United States).
    EXPECT_NE(FindResourceExW(self, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(32512), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
              nullptr);
    FreeLibrary(self);

    // Version: the program's own reader, then the texts as Windows shows them.
    auto version = system_file_version_reader().read_version(ORVANE_PROGRAM);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, (FileVersionWords{0x00010000u, 0x00010000u}));  // 1.0.1.0
    const std::wstring path = fs::path(ORVANE_PROGRAM).wstring();
    const auto size_of = system_function<decltype(GetFileVersionInfoSizeW)>(L"version.dll", "GetFileVersionInfoSizeW");
    const auto info_of = system_function<decltype(GetFileVersionInfoW)>(L"version.dll", "GetFileVersionInfoW");
    const auto query = system_function<decltype(VerQueryValueW)>(L"version.dll", "VerQueryValueW");
    ASSERT_TRUE(size_of && info_of && query);
    DWORD size = size_of(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(info_of(path.c_str(), 0, size, data.data()));
    auto text = [&](const wchar_t* key) {
        void* value = nullptr;
        UINT len = 0;
        std::wstring q = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
        if (!query(data.data(), q.c_str(), &value, &len) || !len) return std::string("<none>");
        return to_utf8(static_cast<const wchar_t*>(value));
    };
    EXPECT_EQ(text(L"ProductName"), "Orvane工具");
    EXPECT_EQ(text(L"FileDescription"), "Orvane工具");
    EXPECT_EQ(text(L"ProductVersion"), "1.0.1");
    EXPECT_EQ(text(L"FileVersion"), "1.0.1");
}

// ---- the web view, through the test double ----

// The lines of the double's log that begin with `prefix`.
std::vector<std::string> lines_starting(const std::vector<std::string>& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : log) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

// Every entry the program delivered to the page in log lines `from` on, in order.
std::vector<json> delivered_entries(const std::vector<std::string>& log, std::size_t from = 0) {
    std::vector<json> out;
    const std::string head = "script window.__ORVANE__.__deliver(";
    for (std::size_t i = from; i < log.size(); ++i) {
        const std::string& l = log[i];
        if (l.rfind(head, 0) != 0) continue;
        for (auto& e : json::parse(l.substr(head.size(), l.size() - head.size() - 2))) out.push_back(e);
    }
    return out;
}

// The parameters of the address in a "navigate <address> scripts=<n>" line; the document's token
// ("doc"), which differs from load to load, only `with_doc`.
std::map<std::string, std::string> address_parameters(const std::string& navigate_line, bool with_doc = false) {
    std::map<std::string, std::string> out;
    const std::string head = "navigate ";
    if (navigate_line.rfind(head, 0) != 0) return out;
    const std::string address = navigate_line.substr(head.size(), navigate_line.find(' ', head.size()) - head.size());
    const auto query = address.find('?');
    if (query == std::string::npos) return out;
    std::istringstream pairs(address.substr(query + 1));
    for (std::string pair; std::getline(pairs, pair, '&');) {
        const auto eq = pair.find('=');
        const std::string name = pair.substr(0, eq);
        if (with_doc || name != "doc") out[name] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    }
    return out;
}

// A visit of the page in one of the double's modes, once the program has ended.
struct Visit {
    Finished finished;
    std::vector<std::string> log;
    std::vector<std::string> starting(const std::string& prefix) const { return lines_starting(log, prefix); }
    bool delivered(const std::string& entry) const {
        for (const auto& l : starting("script ")) {
            if (l.find(entry) != std::string::npos) return true;
        }
        return false;
    }
    // The index of the `n`th line (from 0) that begins with `prefix`; the log's size when there is none.
    std::size_t index_of(const std::string& prefix, std::size_t n = 0) const {
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].rfind(prefix, 0) == 0 && n-- == 0) return i;
        }
        return log.size();
    }
    // The index of the first script handed to the page that holds `entry`; the log's size when none does.
    std::size_t delivery_of(const std::string& entry) const {
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].rfind("script ", 0) == 0 && log[i].find(entry) != std::string::npos) return i;
        }
        return log.size();
    }
};

Visit visit(const char* mode, const char* loader = ORVANE_FAKE_LOADER, std::chrono::seconds deadline = 60s) {
    ProgramDir program(loader);
    const fs::path log_path = program.dir / "fake.log";
    Visit v;
    v.finished = run_program(program, {{"ORVANE_FAKE_WEBVIEW2_MODE", mode}, {"ORVANE_FAKE_WEBVIEW2_LOG", log_path.string()}},
                             deadline);
    v.log = lines_of(read_all(log_path));
    return v;
}

struct PageVisit : ::testing::Test {
    static inline ProgramDir* program = nullptr;
    static inline Finished finished;
    static inline std::vector<std::string> log;
    static inline fs::path log_path;

    static void SetUpTestSuite() {
        program = new ProgramDir(ORVANE_FAKE_LOADER);
        log_path = program->dir / "fake.log";
        finished = run_program(*program, {{"ORVANE_FAKE_WEBVIEW2_LOG", log_path.string()}});
        log = lines_of(read_all(log_path));
    }
    static void TearDownTestSuite() {
        delete program;
        program = nullptr;
    }

    static std::vector<std::string> starting(const std::string& prefix) { return lines_starting(log, prefix); }
    static std::size_t index_of(const std::string& prefix) {
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].rfind(prefix, 0) == 0) return i;
        }
        return log.size();
    }
    // Every entry the program delivered to the page, in order.
    static std::vector<json> delivered() { return delivered_entries(log); }
};

TEST_F(PageVisit, TheProgramEndsWhenTheWindowCloses) {
    EXPECT_FALSE(finished.timed_out);
    EXPECT_EQ(finished.exit_code, 0u) << finished.err;
    EXPECT_NE(index_of("close"), log.size());
}

TEST_F(PageVisit, TheBridgeScriptStandsBeforeTheFirstNavigation) {
    const auto added = index_of("script-added 1");
    const auto navigate = index_of("navigate ");
    ASSERT_LT(added, log.size());
    ASSERT_LT(navigate, log.size());
    EXPECT_LT(added, navigate);
    EXPECT_EQ(log[navigate], "navigate http://orvane.localhost/index.html scripts=2");  // bridge, dialog plugin
    EXPECT_EQ(starting("navigate ").size(), 1u);
    EXPECT_EQ(starting("filter "), std::vector<std::string>{"filter http://orvane.localhost/* 0"});
    // The data folder is the program's own, under the user's local application data.
    const auto env = starting("environment ");
    ASSERT_EQ(env.size(), 1u);
    EXPECT_NE(env[0].find("\\com.orvane.tool\\WebView2"), std::string::npos) << env[0];
}

TEST_F(PageVisit, ThePageIsServedFromTheEmbeddedTable) {
    struct Case {
        const char* path;
        const char* line;
        const char* file;  // in dist/, or none for 404
    };
    const Case cases[] = {
        {"/index.html", "resource /index.html 200 Content-Type: text/html", "index.html"},
        {"/assets/index-srievRVb.js", "resource /assets/index-srievRVb.js 200 Content-Type: text/javascript",
         "assets/index-srievRVb.js"},
        {"/assets/index-B1ZgVBaJ.css", "resource /assets/index-B1ZgVBaJ.css 200 Content-Type: text/css",
         "assets/index-B1ZgVBaJ.css"},
        {"/nope.html", "resource /nope.html 404 Content-Type: text/plain", nullptr},
        {"/index.html?from=test#top", "resource /index.html?from=test#top 200 Content-Type: text/html", "index.html"},
        // Answered even when the request cannot be read or its response cannot be made: never left
        // for the runtime to fetch from the network.
        {"/unreadable.html", "resource /unreadable.html 500 Content-Type: text/plain", nullptr},
        {"/index.html?no-response", "resource /index.html?no-response 500 Content-Type: text/plain", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto got = starting(std::string("resource ") + c.path + " ");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.line);
        if (c.file) {
            std::string name = c.path;
            for (char& ch : name) {
                if (ch == '/' || ch == '?' || ch == '#' || ch == '=') ch = '_';
            }
            EXPECT_EQ(read_all(log_path.string() + "." + name), read_all(fs::path(ORVANE_DIST_DIR) / c.file));
        }
    }
}

TEST_F(PageVisit, OnlyOurOwnPageIsEverShown) {
    EXPECT_EQ(starting("navigation "), (std::vector<std::string>{
                                           "navigation http://orvane.localhost/index.html cancel=0 kind=2",
                                           "navigation https://example.com/ cancel=1 kind=2",
                                           "navigation http://orvane.localhost.example.com/index.html cancel=1 kind=2",
                                       }));
    EXPECT_EQ(starting("frame-navigation "),
              std::vector<std::string>{"frame-navigation http://example.com/frame.html cancel=1 kind=2"});
    EXPECT_EQ(starting("new-window "), std::vector<std::string>{"new-window handled=1 window=0"});
}

TEST_F(PageVisit, TheWebViewHasTheFocusAndHidesWhileMinimised) {
    // The window held the focus when the web view came (the double waits for that), and handed it on
    // before the page loaded.
    ASSERT_EQ(starting("controller "), std::vector<std::string>{"controller window-focused=1"});
    const auto focus = index_of("focus has-focus=1");
    ASSERT_LT(focus, log.size());
    EXPECT_LT(focus, index_of("navigate "));
    // Shown once made; hidden while the window is minimised; shown again once restored.
    EXPECT_EQ(starting("visible "), (std::vector<std::string>{"visible 1", "visible 0", "visible 1"}));
}

TEST_F(PageVisit, TheWindowIsAsTheContextSays) {
    // At 96 DPI (the tests' display) 800 x 700 logical pixels are as many device pixels.
    EXPECT_EQ(starting("window "), std::vector<std::string>{
                                       "window title=Orvane工具 client=800x700 centred=1 visible=1 caption=1 "
                                       "resizable=1 maximise=1 minimise=1 maximised=0 icon=1"});
    EXPECT_EQ(starting("bounds "), std::vector<std::string>{"bounds 800x700"});
}

TEST_F(PageVisit, SettingsAreAppliedBeforeTheFirstNavigation) {
    const auto settings = starting("settings ");
    ASSERT_EQ(settings.size(), 1u);
    // Debug build (the tests'): developer tools and the browser's keys on.
    EXPECT_EQ(settings[0],
              "settings AllowExternalDrop=0 AreBrowserAcceleratorKeysEnabled=1 AreDefaultContextMenusEnabled=1 "
              "AreDefaultScriptDialogsEnabled=1 AreDevToolsEnabled=1 AreHostObjectsAllowed=0 "
              "IsGeneralAutofillEnabled=1 IsPasswordAutosaveEnabled=0 IsScriptEnabled=1 "
              "IsStatusBarEnabled=0 IsWebMessageEnabled=1 IsZoomControlEnabled=0");
}

TEST_F(PageVisit, TheBridgeAnswersOurPageInOrder) {
    const auto entries = delivered();
    std::vector<json> replies;
    std::vector<json> events;
    std::size_t scan_reply_at = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const json& e = entries[i];
        if (e[0] == 1) {
            replies.push_back(e);
            if (e[1] == 4) scan_reply_at = i;
        } else {
            events.push_back(e);
            EXPECT_LT(i, scan_reply_at) << "an event after the scan's reply";
        }
    }
    // Calls 1, 3, 4, 5 and 6 answered; call 2 came from a foreign origin and got nothing.
    std::map<int, json> by_id;
    for (const auto& r : replies) EXPECT_TRUE(by_id.emplace(r[1].get<int>(), r).second) << r;
    ASSERT_EQ(by_id.size(), 5u);
    EXPECT_FALSE(by_id.count(2));
    EXPECT_EQ(by_id[1], json::parse(R"([1,1,true,"2026.12.15"])"));
    EXPECT_EQ(by_id[3], json::parse(R"([1,3,true,7])"));
    EXPECT_EQ(by_id[4][2], true);
    ASSERT_EQ(by_id[4][3].size(), 3u);
    EXPECT_EQ(by_id[4][3][0]["status"], "pass");
    EXPECT_EQ(by_id[4][3][1]["status"], "fail");
    // The dialog plugin's message box, answered true for OK.
    EXPECT_EQ(by_id[5], json::parse("[1,5,true,true]"));
    EXPECT_EQ(finished.boxes, std::vector<std::string>{"标题 | 你好"});
    // Call 6 nested its arguments 200,000 deep: refused, and nothing else changed.
    ASSERT_EQ(starting("post-deep "), std::vector<std::string>{"post-deep id=6 depth=200000"});
    EXPECT_EQ(by_id[6], json::parse(R"([1,6,false,"调用的参数嵌套过深（超过 64 层）"])"));
    // Every "scan-progress" event, to listener 7, before the reply: scanning and done per item.
    ASSERT_EQ(events.size(), 6u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i][1], json::parse("[7]"));
        EXPECT_EQ(events[i][2], "scan-progress");
        EXPECT_EQ(events[i][3]["current"], i / 2 + 1);
        EXPECT_EQ(events[i][3]["total"], 3);
        EXPECT_EQ(events[i][3]["status"], i % 2 == 0 ? "scanning" : "done");
    }
}

TEST_F(PageVisit, EveryObjectHandedOutIsReleased) {
    std::map<std::string, int> live;
    for (const auto& l : log) {
        if (l.rfind("new ", 0) == 0) ++live[l.substr(4)];
        if (l.rfind("free ", 0) == 0) --live[l.substr(5)];
    }
    for (const char* kind : {"environment", "controller", "webview", "settings", "request", "response"}) {
        EXPECT_TRUE(live.count(kind)) << kind << " never handed out";
    }
    for (const auto& [kind, n] : live) EXPECT_EQ(n, 0) << kind;
}

// A runtime with only the first version of each interface: the settings of the newer ones are
// left out, and the page works as before.
TEST(Win32Program, WorksWithTheFirstInterfacesOnly) {
    const Visit v = visit("first-interfaces");
    EXPECT_FALSE(v.finished.timed_out);
    EXPECT_EQ(v.finished.exit_code, 0u) << v.finished.err;
    EXPECT_EQ(v.starting("settings "), std::vector<std::string>{
                            "settings AreDefaultContextMenusEnabled=1 AreDefaultScriptDialogsEnabled=1 "
                            "AreDevToolsEnabled=1 AreHostObjectsAllowed=0 IsScriptEnabled=1 IsStatusBarEnabled=0 "
                            "IsWebMessageEnabled=1 IsZoomControlEnabled=0"});
    EXPECT_TRUE(v.delivered("[1,4,true,"));
}

// ---- the page's process fails ----

// The page's process ends while a scan runs, or just after the scan's answer was handed to it and
// before the page could confirm it: the page loaded again is told the scan's call, adopts it and gets
// the scan's results once, under its own id, whether the answer comes before or after its adoption.
// The double holds the scan at a gate to fix that order; the page that went had confirmed its
// other calls first.
TEST(Win32Program, APageLoadedAgainGetsTheScanItWasOwed) {
    struct Case {
        const char* mode;
        std::vector<std::string> order;  // the double's gate and the adoption, as they happened
    };
    const Case cases[] = {
        {"crash-adopt-first", {"adopt start_scan=4 as 11", "gate opened"}},
        {"crash-answer-first", {"gate opened", "gate scan-ended", "adopt start_scan=4 as 11"}},
        {"crash-after-delivery", {"gate opened", "adopt start_scan=4 as 11"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const Visit v = visit(c.mode);
        EXPECT_FALSE(v.finished.timed_out);
        EXPECT_EQ(v.finished.exit_code, 0u) << v.finished.err;
        EXPECT_EQ(v.starting("navigate "),
                  (std::vector<std::string>{"navigate http://orvane.localhost/index.html scripts=2",
                                            "navigate http://orvane.localhost/index.html?recovered=1&doc=d1&start_scan=4 scripts=2"}));
        std::vector<std::string> order;
        for (const auto& l : v.log) {
            if (l.rfind("adopt ", 0) == 0 || l.rfind("gate ", 0) == 0) order.push_back(l);
        }
        EXPECT_EQ(order, c.order);
        const std::size_t failed = v.index_of("process-failed ");
        if (std::string(c.mode) == "crash-after-delivery") {
            // The case as it says: the answer was in the page that went, which never confirmed it.
            EXPECT_LT(v.delivery_of("[1,4,true,"), failed);
            for (const auto& l : v.starting("taken ")) EXPECT_EQ(l.find('4'), std::string::npos) << l;
        }
        // The page loaded again: the scan's results once, under the id it adopted with, and the answer
        // of its own call; nothing under the old id.
        int scan_answers = 0;
        bool own_answer = false;
        for (const json& e : delivered_entries(v.log, v.index_of("navigate ", 1))) {
            if (e[0] != 1) continue;
            EXPECT_NE(e[1], 4) << e.dump();
            if (e[1] == 11) {
                ++scan_answers;
                EXPECT_TRUE(e[2] == true && e[3].is_array() && e[3].size() == 3u && e[3][0]["id"] == "a")
                    << e.dump().substr(0, 200);
            }
            if (e[1] == 20) own_answer = e == json::parse(R"([1,20,true,"2026.12.15"])");
        }
        EXPECT_EQ(scan_answers, 1);
        EXPECT_TRUE(own_answer);
    }
}

// A report that calls for nothing changes nothing: unresponsive reports that do not last, a report
// whose kind cannot be read, a page that runs no script for 20 s (a long task) and then goes on,
// which the window's own heartbeat finds unanswered for a while, and a page that runs no script for
// 8 s out of every 10.5 for 102.5 s: unanswered far longer than 30 s in all, but every question
// answered within 8 s. The page is kept and its scan answered.
TEST(Win32Program, ThePageIsKeptThroughReportsThatCallForNothing) {
    struct Case {
        const char* mode;
        std::size_t reports;
        std::chrono::seconds deadline = 60s;
    };
    for (const Case& c : {Case{"unresponsive", 3}, Case{"kind-unreadable", 1}, Case{"page-busy", 0},
                          Case{"page-slow", 0, 150s}}) {
        SCOPED_TRACE(c.mode);
        const Visit v = visit(c.mode, ORVANE_FAKE_LOADER, c.deadline);
        EXPECT_FALSE(v.finished.timed_out);
        EXPECT_EQ(v.finished.exit_code, 0u) << v.finished.err;
        EXPECT_EQ(v.finished.boxes, std::vector<std::string>{"标题 | 你好"});
        EXPECT_EQ(v.starting("process-failed ").size(), c.reports);
        EXPECT_EQ(v.starting("navigate ").size(), 1u);
        EXPECT_TRUE(v.delivered("[1,4,true,"));
        if (std::string(c.mode) == "page-busy") {
            // The window asked the busy page for a sign of life, and the question waited with the
            // rest until the page ran again.
            const std::size_t busy = v.index_of("page busy"), runs = v.index_of("page runs ");
            ASSERT_LT(runs, v.log.size());
            bool asked = false;
            for (std::size_t i = busy; i < runs; ++i) {
                asked = asked || (v.log[i].rfind("script ", 0) == 0 && v.log[i].find("__deliver(") == std::string::npos);
            }
            EXPECT_TRUE(asked);
        }
        if (std::string(c.mode) == "page-slow") {
            // It lasted, and the window's heartbeat questions waited through the page's pauses: each
            // pause holds the first tick's question until the page runs again.
            EXPECT_EQ(v.starting("page slow-ended ").size(), 1u);
            int pauses = 0, asked = 0;
            for (std::size_t i = 0; i < v.log.size(); ++i) {
                if (v.log[i] != "page busy") continue;
                ++pauses;
                bool beat = false;
                for (std::size_t j = i + 1; j < v.log.size() && v.log[j].rfind("page runs ", 0) != 0; ++j) {
                    beat = beat || v.log[j] == "script 0";
                }
                asked += beat;
            }
            EXPECT_EQ(pauses, 10);
            EXPECT_GE(asked, 8);
        }
    }
}

// The page stops running scripts once it has made its first calls, and nothing reports it
// unresponsive (WebView2 does only while the user gives the page input): the window's own heartbeat
// finds it, and once its question has stayed unanswered for the rule's 30 s the page is loaded again
// with the calls it was owed, and the new page gets the scan's results.
TEST(Win32Program, APageThatStopsAnsweringIsLoadedAgainWithoutAnyReport) {
    const Visit v = visit("page-hangs", ORVANE_FAKE_LOADER, 90s);
    EXPECT_FALSE(v.finished.timed_out);
    EXPECT_EQ(v.finished.exit_code, 0u) << v.finished.err;
    EXPECT_TRUE(v.starting("process-failed ").empty());
    const auto navigations = v.starting("navigate ");
    ASSERT_EQ(navigations.size(), 2u) << testing::PrintToString(navigations);
    EXPECT_EQ(address_parameters(navigations[1]),
              (std::map<std::string, std::string>{{"recovered", "1"}, {"get_config_version", "1"}, {"start_scan", "4"}}))
        << navigations[1];
    // The first question after the page stopped is asked within a 5 s beat, and found unanswered on
    // each beat after it; the reload once it has waited 30 s.
    const auto hung = v.starting("page hung-for=");
    ASSERT_EQ(hung.size(), 1u);
    const int seconds = std::stoi(hung[0].substr(std::string("page hung-for=").size()));
    EXPECT_GE(seconds, 30) << hung[0];
    EXPECT_LE(seconds, 45) << hung[0];
    // The scan adopted by the new page, and its results there once.
    std::string scan_id;
    for (const auto& l : v.starting("adopt start_scan=4 as ")) scan_id = l.substr(std::string("adopt start_scan=4 as ").size());
    ASSERT_FALSE(scan_id.empty());
    int scan_answers = 0;
    for (const json& e : delivered_entries(v.log, v.index_of("navigate ", 1))) {
        if (e[0] == 1 && e[1] == std::stoi(scan_id)) {
            ++scan_answers;
            EXPECT_TRUE(e[2] == true && e[3].is_array() && e[3].size() == 3u) << e.dump().substr(0, 200);
        }
    }
    EXPECT_EQ(scan_answers, 1);
    // Every message of each page says which document sent it: the token of its address, or "".
    std::string doc;
    std::size_t posts = 0;
    for (const auto& l : v.log) {
        if (l.rfind("navigate ", 0) == 0) doc = address_parameters(l, true)["doc"];
        if (l.rfind("post ", 0) != 0) continue;
        ++posts;
        const json message = json::parse(l.substr(5));
        EXPECT_EQ(message.value("doc", "<none>"), doc) << l;
    }
    EXPECT_GE(posts, 5u);
}

// The page loaded again after its process ended leaves for the first page's address by itself. Back
// in its history is refused (one page has no history to go through): the page stays, and goes on.
// Where the runtime cannot say that a navigation goes back, and where the page sets its location,
// the document at that address (without the reload's token) is shown, and is the one heard from then
// on. Either way the call that the document shown then makes is answered.
TEST(Win32Program, TheDocumentShownAfterThePageLeavesIsHeard) {
    struct Case {
        const char* mode;
        const char* navigation;  // the page's own navigation, as the double saw it
        const char* doc;         // the token of the document that makes the last call
    };
    const Case cases[] = {
        {"history-back", "navigation http://orvane.localhost/index.html cancel=1 kind=1", "d1"},
        {"history-back-kindless", "navigation http://orvane.localhost/index.html cancel=0 kind=1", ""},
        {"page-navigates", "navigation http://orvane.localhost/index.html cancel=0 kind=2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const Visit v = visit(c.mode);
        EXPECT_FALSE(v.finished.timed_out);
        EXPECT_EQ(v.finished.exit_code, 0u) << v.finished.err;
        EXPECT_EQ(v.starting("process-failed ").size(), 1u);
        const auto navigations = v.starting("navigate ");
        ASSERT_EQ(navigations.size(), 2u) << testing::PrintToString(navigations);
        EXPECT_EQ(address_parameters(navigations[1], true)["doc"], "d1") << navigations[1];
        ASSERT_FALSE(v.starting("navigation ").empty());
        EXPECT_EQ(v.starting("navigation ").back(), c.navigation);
        // The last call, from the document shown, and its answer.
        const std::size_t asked = v.index_of("post {\"id\":20,");
        ASSERT_LT(asked, v.log.size());
        EXPECT_EQ(json::parse(v.log[asked].substr(5)).value("doc", "<none>"), c.doc) << v.log[asked];
        EXPECT_LT(asked, v.delivery_of(R"([1,20,true,"2026.12.15"])"));
        EXPECT_LT(v.delivery_of(R"([1,20,true,"2026.12.15"])"), v.log.size());
        EXPECT_TRUE(v.starting("no-answer ").empty());
    }
}

// The page reloads itself (the context menu's Refresh, location.reload()) while its scan runs, after
// the page loaded again following a crash adopted that scan, or after the scan ended. The engine's
// reload would load the same address: nothing named on the first page, and on a page loaded again
// the id an earlier document knew the scan by. The window refuses it and loads the page again itself,
// naming each owed call by the id it is known by now, and the page shown gets the scan's results
// (or, after the scan, the last results). Also where the runtime cannot say that a navigation is a
// reload (the double logs the kind it meant); and four reloads in a row, more than the three a minute
// a failing page may have, are no failures: the program goes on.
TEST(Win32Program, AReloadTheUserAsksForKeepsTheScan) {
    struct Load {
        bool reload;        // asked for by the page; else the page's process ended
        const char* query;  // of the address the program loads
    };
    struct Case {
        const char* mode;
        std::vector<Load> loads;
        int answered_as;  // the last page's call that gets the results: its adoption, or get_last_results
    };
    const Case cases[] = {
        {"reload-running", {{true, "?recovered=1&doc=d1&start_scan=4"}}, 11},
        {"reload-running-kindless", {{true, "?recovered=1&doc=d1&start_scan=4"}}, 11},
        {"reload-after-crash",
         {{false, "?recovered=1&doc=d1&start_scan=4"}, {true, "?recovered=1&doc=d2&start_scan=11"}},
         31},
        {"reload-often",
         {{true, "?recovered=1&doc=d1&start_scan=4"},
          {true, "?recovered=1&doc=d2&start_scan=11"},
          {true, "?recovered=1&doc=d3&start_scan=31"},
          {true, "?recovered=1&doc=d4&start_scan=51"}},
         71},
        {"reload-after-scan", {{true, "?recovered=1&doc=d1"}}, 21},
    };
    const std::string page = "http://orvane.localhost/index.html";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const Visit v = visit(c.mode);
        EXPECT_FALSE(v.finished.timed_out);
        EXPECT_EQ(v.finished.exit_code, 0u) << v.finished.err;
        // Each reload refused, and the page loaded again by the program at once, with the calls it
        // was owed under the ids known now; the process ended only where the mode ends it.
        std::vector<std::string> expected{"navigate " + page + " scripts=2", "navigation " + page + " cancel=0 kind=2"};
        std::string shown = page;
        std::size_t failures = 0;
        for (const Load& load : c.loads) {
            if (load.reload) {
                expected.push_back("navigation " + shown + " cancel=1 kind=0");
            } else {
                ++failures;
            }
            shown = page + load.query;
            expected.push_back("navigate " + shown + " scripts=2");
            expected.push_back("navigation " + shown + " cancel=0 kind=2");
        }
        std::vector<std::string> loads;
        for (const auto& l : v.log) {
            if (l.rfind("navigate ", 0) == 0 || l.rfind("navigation " + page, 0) == 0) loads.push_back(l);
        }
        EXPECT_EQ(loads, expected);
        EXPECT_EQ(v.starting("process-failed ").size(), failures);
        // The page shown last gets the results, once.
        int results = 0;
        for (const json& e : delivered_entries(v.log, v.index_of("navigate ", c.loads.size()))) {
            if (e[0] != 1 || e[1] != c.answered_as) continue;
            ++results;
            EXPECT_TRUE(e[2] == true && e[3].is_array() && e[3].size() == 3u && e[3][0]["id"] == "a")
                << e.dump().substr(0, 200);
        }
        EXPECT_EQ(results, 1);
        EXPECT_TRUE(v.starting("no-answer ").empty());
    }
}

// The page's process ends while the document scripts are still being added: the first navigation
// waits for them, and goes to the recovered page (a page loaded without them would have no bridge).
TEST(Win32Program, AFailureBeforeTheFirstNavigationLoadsTheRecoveredPageWithItsScripts) {
    const Visit v = visit("crash-before-navigation");
    EXPECT_FALSE(v.finished.timed_out);
    EXPECT_EQ(v.finished.exit_code, 0u) << v.finished.err;
    EXPECT_EQ(v.starting("process-failed ").size(), 1u);
    const auto navigations = v.starting("navigate ");
    ASSERT_EQ(navigations.size(), 1u) << testing::PrintToString(navigations);
    EXPECT_EQ(navigations[0].rfind("navigate http://orvane.localhost/index.html?", 0), 0u) << navigations[0];
    EXPECT_EQ(navigations[0].substr(navigations[0].rfind(' ')), " scripts=2");
    EXPECT_EQ(address_parameters(navigations[0]), (std::map<std::string, std::string>{{"recovered", "1"}}));
    EXPECT_TRUE(v.delivered("[1,4,true,"));
}

// Every post of the program fails while the window's queue is full (as Windows does past 10,000
// posted messages), and the page sends nothing until the scan's answer has reached it: only the
// window's catch-up timer can deliver it. Then the page goes on and its dialog call is answered.
TEST(Win32Program, AFullMessageQueueDoesNotStallTheBridge) {
    const Visit v = visit("queue-full");
    EXPECT_FALSE(v.finished.timed_out);
    EXPECT_EQ(v.finished.exit_code, 0u) << v.finished.err;
    const std::string refused = "queue-full posts-refused=";
    const auto full = v.starting("queue-full ");
    ASSERT_EQ(full.size(), 1u);
    ASSERT_EQ(full[0].rfind(refused, 0), 0u) << full[0];
    EXPECT_GT(std::stol(full[0].substr(refused.size())), 0) << full[0];
    EXPECT_LT(v.delivery_of("[1,4,true,"), v.index_of(refused));
    EXPECT_TRUE(v.delivered("[1,5,true,true]"));
}

// ---- no runtime, or a runtime that fails ----

TEST(Win32Program, WithoutAWorkingRuntimeItSaysWhatFailedAndEnds) {
    const test::ScratchDir scratch;
    const std::string damaged_loader = scratch.write("WebView2Loader.dll", "MZ: not a library").string();
    struct Case {
        const char* name;
        const char* loader;
        const char* mode;
        std::vector<std::string> says;  // empty: the runtime is missing
    };
    const Case cases[] = {
        {"the real loader, no runtime installed", ORVANE_REAL_LOADER, "", {}},
        {"no loader beside the program", nullptr, "", {}},
        {"the loader answers that no runtime is installed", ORVANE_FAKE_LOADER, "no-runtime", {}},
        {"the environment's completion says that no runtime is installed", ORVANE_FAKE_LOADER, "no-runtime-async", {}},
        // A loader that is there but cannot be loaded is not a missing runtime.
        {"a damaged loader", damaged_loader.c_str(), "", {"载入 WebView2Loader.dll失败", "0x800700C1"}},
        {"the environment reports an error", ORVANE_FAKE_LOADER, "environment-fails",
         {"创建 WebView2 环境失败", "0x8007139F"}},
        {"the data folder is refused", ORVANE_FAKE_LOADER, "access-denied",
         {"创建 WebView2 环境失败", "0x80070005", "\\com.orvane.tool\\WebView2"}},
        {"the controller reports an error", ORVANE_FAKE_LOADER, "controller-fails",
         {"创建 WebView2 控制器失败", "0x80004004"}},
        // "File not found" means no runtime only from the environment step.
        {"the controller reports that a file was not found", ORVANE_FAKE_LOADER, "controller-no-file",
         {"创建 WebView2 控制器失败", "0x80070002"}},
        {"no window timer can be made", ORVANE_FAKE_LOADER, "no-timers", {"设置窗口计时器失败", "0x80070718"}},
        {"a setting is refused", ORVANE_FAKE_LOADER, "settings-fails", {"应用网页视图设置失败", "0x80070057"}},
        {"the page script is refused", ORVANE_FAKE_LOADER, "script-fails", {"注册页面脚本失败", "0x8007000E"}},
        {"the browser process dies", ORVANE_FAKE_LOADER, "browser-exits", {"WebView2 浏览器进程意外退出"}},
        {"the page's process ends at every load", ORVANE_FAKE_LOADER, "render-crashes", {"重新载入 3 次"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Visit v = visit(c.mode, c.loader);
        const Finished& finished = v.finished;
        EXPECT_FALSE(finished.timed_out);
        EXPECT_EQ(finished.exit_code, 101u);
        ASSERT_EQ(finished.boxes.size(), 1u);
        const std::string shown = finished.boxes[0].substr(std::string("Orvane工具 | ").size());
        EXPECT_EQ(finished.boxes[0], "Orvane工具 | " + shown);
        if (c.says.empty()) {
            EXPECT_EQ(shown, kRuntimeMissing);
        } else {
            // Not sent to reinstall a runtime it has: the step and its code instead.
            EXPECT_EQ(shown.find("下载并安装"), std::string::npos) << shown;
            for (const auto& part : c.says) EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
        }
        // The fatal start-up form, one line, in text mode.
        EXPECT_EQ(finished.err, "启动应用失败: " + shown + "\r\n");
        // A page that fails at every load was loaded again three times before the program gave up.
        if (std::string(c.mode) == "render-crashes") {
            EXPECT_EQ(v.starting("navigate ").size(), 4u);
        }
    }
}

}  // namespace
}  // namespace orvane
