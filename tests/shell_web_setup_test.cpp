#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/gtk/web_setup.h"
#include "support/scratch_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(RenderNode, OnlyAnOpenableCharacterDeviceNamedRenderCounts) {
    struct Case {
        const char* what;
        void (*lay_out)(const fs::path& dri);
        bool expected;
    };
    const Case cases[] = {
        {"no folder", [](const fs::path&) {}, false},
        {"empty folder", [](const fs::path& dri) { fs::create_directories(dri); }, false},
        {"a card node only",
         [](const fs::path& dri) {
             fs::create_directories(dri);
             fs::create_symlink("/dev/null", dri / "card0");
         },
         false},
        {"a plain file named like a render node",
         [](const fs::path& dri) {
             fs::create_directories(dri);
             std::ofstream(dri / "renderD128") << "";
         },
         false},
        {"a dangling render node",
         [](const fs::path& dri) {
             fs::create_directories(dri);
             fs::create_symlink(dri / "gone", dri / "renderD128");
         },
         false},
        {"an openable character device named like a render node",
         [](const fs::path& dri) {
             fs::create_directories(dri);
             fs::create_symlink("/dev/null", dri / "renderD128");
         },
         true},
    };
    for (const auto& c : cases) {
        test::ScratchDir dir;
        const fs::path dri = dir / "dri";
        c.lay_out(dri);
        EXPECT_EQ(has_render_node(dri), c.expected) << c.what;
    }
}

// Run in this order in one process: the variable is process-wide.
TEST(WebProcesses, OnlyAMachineWithoutAGpuTurnsTheDmabufRendererOffAndAUserChoiceStays) {
    constexpr const char* kVar = "WEBKIT_DISABLE_DMABUF_RENDERER";
    unsetenv(kVar);
    prepare_web_processes(true);
    EXPECT_EQ(std::getenv(kVar), nullptr);
    prepare_web_processes(false);
    ASSERT_NE(std::getenv(kVar), nullptr);
    EXPECT_STREQ(std::getenv(kVar), "1");
    setenv(kVar, "0", 1);
    unsetenv("GDK_GL");
    prepare_web_processes(false);
    EXPECT_STREQ(std::getenv(kVar), "0");
    EXPECT_EQ(std::getenv("GDK_GL"), nullptr) << "the renderer the user kept needs GL in the program";
    unsetenv(kVar);
}

bool maps_name(const char* library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(library) != std::string::npos) return true;
    }
    return false;
}

// Without a GPU this process loads no GL driver (GTK's and WebKit's set-up would each load the
// software one), while the environment the web processes inherit, and so their EGL, stays as it was.
// Each case runs in a child: what EGL has chosen stays for the life of a process.
TEST(WebProcesses, WithoutAGpuThisProcessLoadsNoGlDriverAndTheEnvironmentStays) {
    for (const char* dirs : {static_cast<const char*>(nullptr), "/usr/share/glvnd/egl_vendor.d"}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            if (maps_name("libEGL_mesa")) _exit(16);  // EGL chose its vendors before the test began
            if (dirs) setenv("__EGL_VENDOR_LIBRARY_DIRS", dirs, 1);
            else unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
            unsetenv("GDK_GL");
            prepare_web_processes(false);
            const char* now = std::getenv("__EGL_VENDOR_LIBRARY_DIRS");
            if (dirs ? (now == nullptr || std::string(now) != dirs) : now != nullptr) failed |= 1;
            if (std::getenv("GDK_GL") == nullptr || std::string(std::getenv("GDK_GL")) != "disable") failed |= 2;
            // What WebKit asks first when it sets up the web process: it would load the driver.
            if (void* egl = dlopen("libEGL.so.1", RTLD_NOW)) {
                using QueryString = const char* (*)(void*, int);
                if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) query(nullptr, 0x3055);
            }
            if (maps_name("libEGL_mesa") || maps_name("libGLX_mesa") || maps_name("_dri.so")) failed |= 8;
            _exit(failed);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "vendor folders " << (dirs ? dirs : "unset")
                                           << " (1: environment changed, 2: GTK's GL on, 8: GL loaded, 16: EGL set up already)";
    }
}

// An error-level message of any library ends the program in its own words, naming the library
// where the message has a domain (WebKit's own launcher failure has none); any other level goes on.
TEST(WebProcesses, AnErrorOfALibraryEndsTheProgramInItsOwnWords) {
    struct Case {
        const char* what;
        void (*log)();
        int exit_code;
        std::string line;  // on standard error
    };
    const Case cases[] = {
        {"the launcher's failure, as WebKit logs it",
         [] { g_log(nullptr, G_LOG_LEVEL_ERROR, "readPIDFromPeer: Unexpected short read from PID socket."); }, 101,
         "启动应用失败: 网页视图的页面进程启动失败: readPIDFromPeer: Unexpected short read from PID socket.\n"},
        {"the launcher's failure with a domain", [] { g_log("WebKit", G_LOG_LEVEL_ERROR, "readPIDFromPeer: x"); }, 101,
         "启动应用失败: 网页视图的页面进程启动失败: [WebKit] readPIDFromPeer: x\n"},
        {"another library's error", [] { g_log("GLib-GIO", G_LOG_LEVEL_ERROR, "no %s", "bus"); }, 101,
         "启动应用失败: 内部错误: [GLib-GIO] no bus\n"},
        {"a structured error",
         [] { g_log_structured("Gdk", G_LOG_LEVEL_ERROR, "CODE_FILE", "x.c", "MESSAGE", "display %d gone", 0); }, 101,
         "启动应用失败: 内部错误: [Gdk] display 0 gone\n"},
        {"a warning", [] { g_log("Gtk", G_LOG_LEVEL_WARNING, "only a warning"); }, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out[1], 2);
            close(out[0]);
            close(out[1]);
            setenv("G_MESSAGES_DEBUG", "", 1);
            end_program_on_engine_errors();
            c.log();
            _exit(0);
        }
        close(out[1]);
        std::string err;
        char buffer[512];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
        if (c.exit_code != 0) {
            EXPECT_EQ(err, c.line);
        } else {
            EXPECT_NE(err.find("only a warning"), std::string::npos) << err;  // GLib's own writer said it
        }
    }
}

}  // namespace
}  // namespace orvane
