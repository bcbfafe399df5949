#pragma once
// The unbounded request queue from the windows to the frame-cache thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace player::cache {

// One redraw's wish: the frames around `frame` at the window's size, in its direction.
struct CacheRequest {
    uint32_t frame = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool forward = true;
    bool operator==(const CacheRequest&) const = default;
};

// Many senders, one receiver. Sending never blocks; closing wakes the receiver, which then
// gets nothing more (requests still queued are dropped, since nobody will look at them).
class RequestChannel {
public:
    // False once the channel is closed.
    bool send(const CacheRequest& request);
    // Waits for a request and returns the newest one queued, discarding the older ones; none
    // once the channel is closed.
    std::optional<CacheRequest> receive_latest();
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;  // guards queue_ and closed_
    std::condition_variable ready_;
    std::deque<CacheRequest> queue_;
    bool closed_ = false;
};

}  // namespace player::cache
