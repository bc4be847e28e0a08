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

WebKitWebContext* new_page_web_context() { return webkit_web_context_new_ephemeral(); }

}  // namespace orvane
