#pragma once
// How the web view is set up for the machine it runs on: its rendering path and its data manager.
// Only the shell includes this (it names WebKit types).
#include <webkit2/webkit2.h>

#include <filesystem>

namespace orvane {

// Whether `dri_dir` holds a DRM render node (a character device named "renderD…") that this
// process can open: the sign of a GPU the web view can render with.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// The process-wide choices WebKit reads from the environment, made before the first web context
// exists. Without a GPU the DMA-BUF renderer is turned off: it would render every frame through
// software GL and hand it to the window as a GL texture, which costs the web process about 100 MiB;
// the fallback path draws into shared memory instead, and this process draws the window with cairo,
// so it sets up no GL of its own (GTK's and WebKit's set-up would each load the software driver and
// its LLVM for nothing). With a GPU nothing changes. A value the user set already is kept.
void prepare_web_processes(bool has_gpu);

// From now on every error-level GLib message (g_error, with which WebKit ends the program when a
// process it starts dies before it has told its id) ends the program as a start-up failure ends:
// "启动应用失败: ", what failed, the log domain of the library that logged it in brackets where the
// message has one, and the message, on standard error; exit code 101. Once per process, before GTK
// starts.
void end_program_on_engine_errors();

// A new web context for the page, ephemeral: the page keeps nothing on disk (no cookies, caches or
// storage), so its network process opens no databases. Its web process gives memory back once
// the page grows past a small budget. The caller owns the reference.
WebKitWebContext* new_page_web_context();

}  // namespace orvane
