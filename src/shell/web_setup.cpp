#include "shell/web_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

void prepare_web_processes(bool has_gpu) {
    if (!has_gpu) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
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
