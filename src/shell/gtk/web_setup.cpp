#include "shell/gtk/web_setup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace orvane {

namespace fs = std::filesystem;

bool has_render_node(const fs::path& dri_dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dri_dir, ec)) {
        if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
        struct stat st;
        if (::stat(entry.path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
        int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

namespace {

// Makes this process's EGL dispatcher settle on no vendor at all: it reads where vendors are listed
// once, on its first call, and keeps that answer. The web processes started later inherit the
// environment as it was, so they still find the system's EGL.
void load_no_egl_vendor() {
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (egl == nullptr) return;
    using QueryString = const char* (*)(void*, int);
    auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"));
    if (query != nullptr) {
        const char* dirs = std::getenv("__EGL_VENDOR_LIBRARY_DIRS");
        const char* files = std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES");
        const std::string kept_dirs = dirs ? dirs : "", kept_files = files ? files : "";
        setenv("__EGL_VENDOR_LIBRARY_DIRS", "/nonexistent", 1);
        unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
        constexpr int kEglExtensions = 0x3055;
        query(nullptr, kEglExtensions);
        if (dirs) setenv("__EGL_VENDOR_LIBRARY_DIRS", kept_dirs.c_str(), 1);
        else unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
        if (files) setenv("__EGL_VENDOR_LIBRARY_FILENAMES", kept_files.c_str(), 1);
    }
    dlclose(egl);
}

// WebKit ends the whole program with an error-level GLib message (g_error) when a process it starts
// dies before it has told its id ("readPIDFromPeer: Unexpected short read from PID socket..."): a
// web process killed within about half a second of its launch. GLib would then stop the program
// with SIGTRAP and nothing said. Every error-level message ends it here instead, as any start-up
// failure ends: "启动应用失败: " and the reason on standard error, exit code 101. This may run on
// any thread and in the middle of anything, so it only writes to descriptor 2 and leaves at once;
// every other level goes to GLib's own writer.
void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer data) {
    if (!(level & G_LOG_LEVEL_ERROR)) return g_log_writer_default(level, fields, n_fields, data);
    // The message, and the library that logged it (its log domain), as "[<domain>] <message>".
    std::string_view message, domain;
    for (gsize i = 0; i < n_fields; ++i) {
        if (!fields[i].value) continue;
        const auto* text = static_cast<const char*>(fields[i].value);
        const std::string_view value(text, fields[i].length < 0 ? std::strlen(text)
                                                                 : static_cast<std::size_t>(fields[i].length));
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = value;
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = value;
    }
    // The launcher's messages about the process id all begin with the function's name.
    constexpr std::string_view kLaunch = "readPIDFromPeer";
    const std::string_view what = message.substr(0, kLaunch.size()) == kLaunch
                                      ? "启动应用失败: 网页视图的页面进程启动失败: "
                                      : "启动应用失败: 内部错误: ";
    write_all(2, what.data(), what.size());
    if (!domain.empty()) {
        write_all(2, "[", 1);
        write_all(2, domain.data(), domain.size());
        write_all(2, "] ", 2);
    }
    write_all(2, message.data(), message.size());
    write_all(2, "\n", 1);
    std::_Exit(101);
}

}  // namespace

void end_program_on_engine_errors() { g_log_set_writer_func(&log_writer, nullptr, nullptr); }

void prepare_web_processes(bool has_gpu) {
    if (has_gpu) return;
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // A user who turned the DMA-BUF renderer back on gets it whole: it needs GL in this process.
    if (std::string(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) == "0") return;
    // The window itself draws with cairo on this path: GTK's and WebKit's GL set-up in this process
    // would only load the software GL driver (with LLVM: about 25 MiB) that nothing here uses.
    setenv("GDK_GL", "disable", 0);
    load_no_egl_vendor();
}

WebKitWebContext* new_page_web_context() {
    // The web process measures its own footprint every 2 s and, above half of a 100 MiB budget,
    // releases what it can rebuild (JS garbage, caches, JIT code). After a scan has filled the page
    // with a thousand result cards this returns about 12-15 MiB that it would otherwise keep.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 100);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.3);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 2);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", pressure, nullptr));
    g_object_unref(data);
    webkit_memory_pressure_settings_free(pressure);
    return context;
}

}  // namespace orvane
