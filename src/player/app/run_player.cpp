#include "player/app/run_player.h"

#include "player/cache/cache_thread.h"

namespace player::app {

base::Result<PlayerEnd> run_player(Presentation presentation, base::TempDir images, PlayOptions options,
                                   const EventLoop& loop) {
    auto cache = std::make_shared<cache::FrameCache>();
    cache::CacheThread cache_thread(cache, cache::render_from(presentation.source),
                                    {presentation.source.total(), options.lookahead, options.lookback});
    PlayerApp app(std::move(presentation), cache,
                  [&cache_thread](const cache::CacheRequest& r) { return cache_thread.request(r); },
                  options.twin_view);
    base::Status ran = loop(app);
    // The cache thread renders from the images and the process-wide fonts and caches: it must
    // be gone before they are.
    cache_thread.stop();
    images.remove();
    if (!ran.ok()) return std::move(ran).error();
    return app.window_failed() ? PlayerEnd::WindowFailed : PlayerEnd::Closed;
}

}  // namespace player::app
