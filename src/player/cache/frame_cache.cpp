/*
 * Keeps rendered frames in an ordered map under a reader-writer lock: lookups share it, changes
 * take it alone. One size is stored for the whole map, so a new size empties it, and the writer
 * must call set_size before inserting frames of that size.
 */
#include "player/cache/frame_cache.h"

#include <mutex>

namespace player::cache {

FramePixels FrameCache::find(uint32_t frame, uint32_t width, uint32_t height) const {
    std::shared_lock lock(mutex_);
    if (width != width_ || height != height_) return nullptr;
    auto it = frames_.find(frame);
    return it == frames_.end() ? nullptr : it->second;
}

void FrameCache::set_size(uint32_t width, uint32_t height) {
    std::unique_lock lock(mutex_);
    if (width == width_ && height == height_) return;
    frames_.clear();
    width_ = width;
    height_ = height;
}

bool FrameCache::contains(uint32_t frame) const {
    std::shared_lock lock(mutex_);
    return frames_.contains(frame);
}

void FrameCache::insert_and_evict(std::vector<std::pair<uint32_t, FramePixels>> batch, uint32_t lo, uint32_t hi) {
    std::unique_lock lock(mutex_);
    for (auto& [frame, pixels] : batch) frames_[frame] = std::move(pixels);
    // The map's order makes eviction two range erases: with lo 10 and hi 12, the first ends before
    // 10 and the second starts after 12, so both bounds stay.
    frames_.erase(frames_.begin(), frames_.lower_bound(lo));
    frames_.erase(frames_.upper_bound(hi), frames_.end());
}

std::vector<uint32_t> FrameCache::cached_frames() const {
    std::shared_lock lock(mutex_);
    std::vector<uint32_t> out;
    out.reserve(frames_.size());
    for (const auto& entry : frames_) out.push_back(entry.first);
    return out;
}

}  // namespace player::cache
