/*
 * Passes requests to one receiver through a mutex-guarded deque and a condition variable; the
 * receiver takes the newest and drops the rest, so a slow one does not work through a backlog.
 */
#include "player/cache/request_channel.h"

namespace player::cache {

bool RequestChannel::send(const CacheRequest& request) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queue_.push_back(request);
    }
    // Notified after the lock is released, so the woken receiver need not wait for the sender.
    ready_.notify_one();
    return true;
}

std::optional<CacheRequest> RequestChannel::receive_latest() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (closed_) return std::nullopt;
    CacheRequest latest = queue_.back();
    queue_.clear();
    return latest;
}

void RequestChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
    }
    ready_.notify_all();
}

bool RequestChannel::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace player::cache
