/*
 * Builds the messages of a build run and turns them into JSON text. to_json visits the message
 * variant and appends to one string through the write_ helpers, which place the punctuation by
 * hand and send text through write_string for escaping. tree_message prepares the largest message:
 * it shifts the scenes' local frame and cue numbers to animation-wide ones, then moves the scene
 * data itself into the message.
 */
#include "server/lancher/messages.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/json_write.h"
#include "base/overloaded.h"
#include "base/utf8.h"

namespace server::lancher {

namespace {

using base::write_json_number;

// JSON text has to be valid Unicode, so bytes that are not UTF-8 are converted lossily first;
// valid text skips that extra string.
void write_string(std::string& out, std::string_view s) {
    if (base::is_valid_utf8(s)) {
        base::write_json_string(out, s);
    } else {
        base::write_json_string(out, base::to_lossy_utf8(s));
    }
}

void write_frames(std::string& out, std::span<const uint32_t> frames) {
    out += '[';
    for (size_t i = 0; i < frames.size(); ++i) {
        // The comma goes before each element but the first, so an empty list comes out as [].
        if (i) out += ',';
        fmt::format_to(std::back_inserter(out), "{}", frames[i]);
    }
    out += ']';
}

void write_notes(std::string& out, std::span<const Note> notes) {
    out += '[';
    for (size_t i = 0; i < notes.size(); ++i) {
        if (i) out += ',';
        // A note is an array, not an object: frame 12, cue 1 and text "hi" give [12,1,"hi"].
        fmt::format_to(std::back_inserter(out), "[{},{},", notes[i].frame, notes[i].cue);
        write_string(out, notes[i].text);
        out += ']';
    }
    out += ']';
}

// Info values are written as they were read. Nesting is bounded by the document reader's
// depth limit, so the recursion is too.
void write_value(std::string& out, const engine::json::Value& value) {
    // Integers have handlers of their own so that they keep all their digits: 9007199254740993
    // would be rounded if it went through double.
    std::visit(base::overloaded{
                   [&](std::nullptr_t) { out += "null"; },
                   [&](bool b) { out += b ? "true" : "false"; },
                   [&](uint64_t n) { fmt::format_to(std::back_inserter(out), "{}", n); },
                   [&](int64_t n) { fmt::format_to(std::back_inserter(out), "{}", n); },
                   [&](double d) { write_json_number(out, d); },
                   [&](const std::string& s) { write_string(out, s); },
                   [&](const engine::json::Array& a) {
                       out += '[';
                       for (size_t i = 0; i < a.size(); ++i) {
                           if (i) out += ',';
                           write_value(out, a[i]);
                       }
                       out += ']';
                   },
                   [&](const engine::json::Object& o) {
                       out += '{';
                       // Members are written in stored order and a repeated key is written again,
                       // since the object is walked as a plain list.
                       for (size_t i = 0; i < o.size(); ++i) {
                           if (i) out += ',';
                           write_string(out, o[i].key);
                           out += ':';
                           write_value(out, o[i].value);
                       }
                       out += '}';
                   },
               },
               value.data);
}

// The numbers here are local to the scene, and its cue frames are written as declared; only the
// lists at the top level of write_tree are shifted to the whole animation.
void write_scene(std::string& out, const SceneInfoMsg& s) {
    out += "{\"name\":";
    write_string(out, s.name);
    out += ",\"key_frames\":";
    write_frames(out, s.key_frames);
    out += ",\"cue_frames\":";
    write_frames(out, s.cue_frames);
    out += s.flow ? ",\"flow\":true" : ",\"flow\":false";
    out += ",\"notes\":";
    write_notes(out, s.notes);
    fmt::format_to(std::back_inserter(out), ",\"frame_count\":{},\"info\":[", s.frame_count);
    for (size_t i = 0; i < s.info.size(); ++i) {
        if (i) out += ',';
        write_value(out, s.info[i]);
    }
    // Closes the info array, which the format string above opened, and then the scene object.
    out += "]}";
}

void write_tree(std::string& out, const msg::Tree& t) {
    out += "{\"type\":\"tree\",\"key_frames\":";
    write_frames(out, t.key_frames);
    out += ",\"cue_frames\":";
    write_frames(out, t.cue_frames);
    out += ",\"notes\":";
    write_notes(out, t.notes);
    fmt::format_to(std::back_inserter(out), ",\"frame_count\":{},\"scenes\":[", t.frame_count);
    for (size_t i = 0; i < t.scenes.size(); ++i) {
        if (i) out += ',';
        write_scene(out, t.scenes[i]);
    }
    out += "]}";
}

}  // namespace

SceneInfoMsg SceneInfoMsg::from(engine::document::SceneInfo&& info) {
    // The values must follow the field order of SceneInfoMsg, as they are matched by position. The
    // strings and lists are moved out, so `info` must not be read afterwards.
    return SceneInfoMsg{std::move(info.name),  std::move(info.key_frames), std::move(info.cue_frames), info.flow,
                        std::move(info.notes), info.frame_count,           std::move(info.info)};
}

std::string_view kind_of(const BuildProcessMsg& message) {
    // Indexed by the variant's alternative, so the names must stand in the same order as the
    // types. The assertion catches a differing count but not a swapped order, and to_json spells
    // the type names itself, so a new kind needs both places.
    static constexpr std::string_view names[] = {"config", "output", "error", "done", "file_changed", "tree"};
    static_assert(std::size(names) == std::variant_size_v<BuildProcessMsg>);
    return names[message.index()];
}

std::string to_json(const BuildProcessMsg& message) {
    std::string out;
    std::visit(base::overloaded{
                   [&](const msg::Config& m) { out = fmt::format("{{\"type\":\"config\",\"fps\":{}}}", m.fps); },
                   [&](const msg::Output& m) {
                       // The fixed text takes 27 bytes: 24 up to the value, two quotes and the
                       // closing brace. Text without escapes therefore fits without a second
                       // allocation.
                       out.reserve(m.text.size() + 28);
                       out += "{\"type\":\"output\",\"text\":";
                       write_string(out, m.text);
                       out += '}';
                   },
                   [&](const msg::Error& m) {
                       out += "{\"type\":\"error\",\"text\":";
                       write_string(out, m.text);
                       out += '}';
                   },
                   [&](const msg::Done& m) {
                       // The doubled braces are fmt's escape for single ones; the null case does
                       // not pass through fmt and so has them single. An absent exit code becomes
                       // null, which keeps it apart from exit code 0.
                       out = m.exit_code ? fmt::format("{{\"type\":\"done\",\"exit_code\":{}}}", *m.exit_code)
                                         : std::string("{\"type\":\"done\",\"exit_code\":null}");
                   },
                   [&](const msg::FileChanged& m) {
                       out += "{\"type\":\"file_changed\",\"path\":";
                       write_string(out, m.path);
                       out += '}';
                   },
                   [&](const msg::Tree& m) { write_tree(out, m); },
               },
               message);
    return out;
}

msg::Tree tree_message(const engine::document::AnimationDef& animation) {
    msg::Tree tree;
    tree.key_frames = animation.key_frames();
    tree.frame_count = animation.frame_count(std::nullopt);
    std::vector<engine::document::SceneInfo> infos = animation.scene_infos();
    // Both offsets describe the scenes already passed. If the first scene has 100 frames and 2 cue
    // entries, a cue at frame 10 of the second becomes 110, and a note there with frame 10 and cue
    // 1 becomes frame 110 and cue 3.
    uint32_t frame_offset = 0, cue_offset = 0;
    for (const auto& info : infos) {
        for (uint32_t c : info.cue_frames) tree.cue_frames.push_back(c + frame_offset);
        for (const Note& n : info.notes) tree.notes.push_back(Note{n.frame + frame_offset, n.cue + cue_offset, n.text});
        // Advanced only after the scene's own cues and notes are shifted; doing it earlier would
        // push them one scene too far.
        frame_offset += info.frame_count;
        // Every declared entry counts, also those that the sort below drops as duplicates.
        cue_offset += static_cast<uint32_t>(info.cue_frames.size());
    }
    std::sort(tree.cue_frames.begin(), tree.cue_frames.end());
    // unique removes only neighbouring equals, hence the sort first: 30, 10, 30 becomes 10, 30, 30
    // and then 10, 30.
    tree.cue_frames.erase(std::unique(tree.cue_frames.begin(), tree.cue_frames.end()), tree.cue_frames.end());
    // The stable sort keeps notes of the same frame in scene and declaration order.
    std::stable_sort(tree.notes.begin(), tree.notes.end(), [](const Note& a, const Note& b) { return a.frame < b.frame; });
    tree.scenes.reserve(infos.size());
    // Has to come last: it empties the entries of `infos` that the loop above reads.
    for (auto& info : infos) tree.scenes.push_back(SceneInfoMsg::from(std::move(info)));
    return tree;
}

}  // namespace server::lancher
