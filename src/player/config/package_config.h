#pragma once
// The manifest of a player package, stored as the entry "vlpackage.json".

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace player::config {

// The name of the manifest entry.
inline constexpr std::string_view manifest_entry = "vlpackage.json";

struct PackageConfig {
    std::vector<std::string> scenes;  // entry names of the scene documents, in playback order
    uint32_t fps = 0;
    // Image source string, as a document writes it → name of the entry holding that image.
    std::map<std::string, std::string> image_map;

    bool operator==(const PackageConfig&) const = default;
};

// The manifest as compact JSON: {"scenes":[…],"fps":n,"image_map":{…}}, keys in that order.
std::string write_package_config(const PackageConfig& config);

// Reads a manifest: a JSON object with the three keys (others ignored), or an array of the
// three values in that order. Fails with the JSON reader's message and position: "missing field
// `{}`" (the first missing one), "duplicate field `{}`", a type error naming "struct
// PackageConfig" for any other value, "invalid value: …, expected u32" for an `fps` outside 32 bits.
base::Result<PackageConfig> read_package_config(std::string_view text);

}  // namespace player::config
