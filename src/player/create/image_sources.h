#pragma once
// The images of a package: which strings of a document name image files, which strings name
// the same file, and the entry each file is stored under.

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/document/animation_def.h"
#include "engine/values/collect_strings.h"

namespace player::create {

// The distinct `file` strings of every Image node of every scene (every keyframe's text for a
// keyframed one).
engine::values::TextSet image_sources(const engine::document::AnimationDef& def);

// The path a string names: the string itself when it begins with "/", else "./" and the string.
std::string resolved_path(std::string_view source);

// A key equal for two strings exactly when their resolved paths are equal component by
// component: repeated "/" and "." components (after a leading one) do not count; ".." is kept.
std::string same_file_key(std::string_view source);

// "images/{number}.{extension}", or "images/{number}" when the string's last component has no
// extension. The extension is the text after the last "." of that component, as written (case
// kept, possibly empty); a component without ".", or whose only "." leads it, or "..", has none.
std::string image_entry_name(std::size_t number, std::string_view source);

}  // namespace player::create
