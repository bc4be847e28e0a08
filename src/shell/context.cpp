#include "shell/context.h"

namespace orvane {

AppContext generate_context(const AssetTable& assets) {
    AppContext ctx;
    ctx.windows.push_back(WindowConfig{});
    // A plain opaque square of #4F6EF7, the page's accent colour.
    ctx.icon_rgba.reserve(static_cast<size_t>(ctx.icon_size) * ctx.icon_size * 4);
    for (int i = 0; i < ctx.icon_size * ctx.icon_size; ++i) {
        ctx.icon_rgba.insert(ctx.icon_rgba.end(), {79, 110, 247, 255});
    }
    ctx.assets = &assets;
    ctx.access = build_access_control();
    return ctx;
}

}  // namespace orvane
