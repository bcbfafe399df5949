#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace server::render {

// The global frames a batch renders: the given list as it stands (order and duplicates kept,
// numbers past the end kept too), or every frame 0 … total − 1 without one. The full range is
// computed, never stored, however many frames the document has.
class Selection {
public:
    // `frames` must outlive the selection.
    Selection(const std::optional<std::vector<uint32_t>>& frames, uint32_t total)
        : list_(frames ? &*frames : nullptr), total_(total) {}

    size_t size() const { return list_ ? list_->size() : total_; }
    uint32_t operator[](size_t i) const { return list_ ? (*list_)[i] : static_cast<uint32_t>(i); }

private:
    const std::vector<uint32_t>* list_;  // none: the whole range
    uint32_t total_;
};

}  // namespace server::render
