#pragma once
// Frames rendered ahead of playback at one window size, shared by the windows (readers) and the
// cache thread (the only writer) under a reader-writer lock.

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace player::cache {

// One frame's width × height words, rows from the top-left, each 0x00RRGGBB. Shared, so a
// reader takes a reference under the lock and copies the words after releasing it.
using FramePixels = std::shared_ptr<const std::vector<uint32_t>>;

class FrameCache {
public:
    // The frame's pixels when it is cached at exactly width × height; null otherwise.
    FramePixels find(uint32_t frame, uint32_t width, uint32_t height) const;

    // Empties the cache when its size differs from width × height, then records that size.
    void set_size(uint32_t width, uint32_t height);
    // Whether the frame is cached (at the current size).
    bool contains(uint32_t frame) const;
    // Adds the rendered frames (each width × height words, replacing an entry of the same
    // frame), then drops every frame outside [lo, hi].
    void insert_and_evict(std::vector<std::pair<uint32_t, FramePixels>> batch, uint32_t lo, uint32_t hi);

    // The cached frame numbers, ascending.
    std::vector<uint32_t> cached_frames() const;

private:
    mutable std::shared_mutex mutex_;  // guards everything below
    std::map<uint32_t, FramePixels> frames_;
    uint32_t width_ = 0;   // every cached frame was rendered at this size
    uint32_t height_ = 0;
};

}  // namespace player::cache
