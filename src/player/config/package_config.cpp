/*
 * Writes the manifest as compact JSON and reads it back from either an object or a three-element
 * array. Both forms hand each value to read_field, which picks the field by its index in keys, so
 * they share the same value rules. The first error ends the read, and the caller gets a config
 * only once the whole text has been accepted.
 */
#include "player/config/package_config.h"

#include <array>

#include "base/json_write.h"
#include "engine/json/messages.h"
#include "engine/json/reader.h"

namespace player::config {

namespace {

using base::Result;
using base::Status;
using base::write_json_string;
using engine::json::Reader;

constexpr std::string_view struct_name = "struct PackageConfig";
// The order matters: an index here is also the array position, the case in read_field, the bit in
// seen and the order in which missing fields are looked for.
constexpr std::array<std::string_view, 3> keys = {"scenes", "fps", "image_map"};

Status read_scenes(Reader& r, std::vector<std::string>& out) {
    VL_CHECK(r.begin_array());
    for (;;) {
        VL_TRY(bool more, r.next_element());
        if (!more) return {};
        VL_TRY(std::string_view s, r.read_string());
        out.emplace_back(s);
    }
}

// A repeated image key keeps the last value, as a map read member by member does.
Status read_image_map(Reader& r, std::map<std::string, std::string>& out) {
    VL_CHECK(r.begin_object());
    for (;;) {
        VL_TRY(auto key, r.next_key());
        if (!key) return {};
        // The key is copied before the reader moves on to the value, so the map entry does not
        // depend on what key refers to by then.
        std::string k(*key);
        VL_TRY(std::string_view v, r.read_string());
        out.insert_or_assign(std::move(k), std::string(v));
    }
}

Status read_field(Reader& r, std::size_t index, PackageConfig& c) {
    switch (index) {
        case 0: return read_scenes(r, c.scenes);
        case 1: {
            VL_TRY(c.fps, r.read_u32());
            return {};
        }
        default: return read_image_map(r, c.image_map);
    }
}

// Grammar:
//   {"scenes": [string…], "fps": u32, "image_map": {string: string…}, other keys ignored}
//   [[string…], u32, {string: string…}]
Status read_fields(Reader& r, PackageConfig& c) {
    VL_TRY(engine::json::Kind kind, r.peek());
    if (kind == engine::json::Kind::Array) {
        VL_CHECK(r.begin_array());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            VL_TRY(bool more, r.next_element());
            // Here i counts the elements already read: [[], 30] ends at i = 2 and is reported with
            // length 2.
            if (!more)
                return r.error(engine::json::invalid_length(i, "struct PackageConfig with 3 elements"));
            VL_CHECK(read_field(r, i, c));
        }
        return r.end_array();
    }
    if (kind != engine::json::Kind::Object) return r.type_error(struct_name);
    VL_CHECK(r.begin_object());
    uint32_t seen = 0;
    for (;;) {
        VL_TRY(auto key, r.next_key());
        if (!key) break;
        std::size_t i = 0;
        while (i < keys.size() && keys[i] != *key) ++i;
        if (i == keys.size()) {
            // The value of an unknown key must still be consumed, or the next call of next_key
            // would start in front of it.
            VL_CHECK(r.skip_value());
            continue;
        }
        // Bit i stands for keys[i]. After scenes and image_map, seen is 0b101: a second scenes is
        // refused here, and if the object ends now the loop below reports fps.
        if (seen & (1u << i)) return r.error(engine::json::duplicate_field(keys[i]));
        seen |= 1u << i;
        VL_CHECK(read_field(r, i, c));
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!(seen & (1u << i))) return r.error(engine::json::missing_field(keys[i]));
    return {};
}

}  // namespace

std::string write_package_config(const PackageConfig& config) {
    std::string out = "{\"scenes\":[";
    for (std::size_t i = 0; i < config.scenes.size(); ++i) {
        if (i) out += ',';
        write_json_string(out, config.scenes[i]);
    }
    out += "],\"fps\":";
    out += std::to_string(config.fps);
    out += ",\"image_map\":{";
    bool first = true;
    // The map iterates in key order, so equal configs give identical text.
    for (const auto& [key, entry] : config.image_map) {
        if (!first) out += ',';
        first = false;
        write_json_string(out, key);
        out += ':';
        write_json_string(out, entry);
    }
    out += "}}";
    return out;
}

Result<PackageConfig> read_package_config(std::string_view text) {
    Reader r(text);
    PackageConfig config;
    VL_CHECK(read_fields(r, config));
    VL_CHECK(r.finish());
    return config;
}

}  // namespace player::config
