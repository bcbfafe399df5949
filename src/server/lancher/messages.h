#pragma once
// The messages the service sends over the build channel, and their JSON text.
//
// Each message is one compact JSON object, "type" first, then the variant's fields in
// declaration order; no key is ever left out:
//   {"type":"config","fps":24}
//   {"type":"output","text":"…"}        one line of the generator's standard output
//   {"type":"error","text":"…"}         one line of its standard error, or a launcher failure
//   {"type":"done","exit_code":0}       null when the process did not exit normally
//   {"type":"file_changed","path":"scenes/a.vlpy"}
//   {"type":"tree","key_frames":[…],"cue_frames":[…],"notes":[[frame,cue,"text"],…],
//    "frame_count":n,"scenes":[{"name","key_frames","cue_frames","flow","notes","frame_count","info"},…]}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/document/animation_def.h"

namespace server::lancher {

using engine::document::Note;

// One scene's summary, local frames and the scene's own cue indices.
struct SceneInfoMsg {
    std::string name;
    std::vector<uint32_t> key_frames;
    std::vector<uint32_t> cue_frames;  // in declared order
    bool flow = false;
    std::vector<Note> notes;           // in declared order
    uint32_t frame_count = 0;
    std::vector<engine::json::Value> info;

    static SceneInfoMsg from(engine::document::SceneInfo&& info);
};

namespace msg {
struct Config {
    uint32_t fps = 0;
};
struct Output {
    std::string text;
};
struct Error {
    std::string text;
};
struct Done {
    std::optional<int32_t> exit_code;
};
struct FileChanged {
    std::string path;
};
struct Tree {
    std::vector<uint32_t> key_frames;  // global, ascending, unique
    std::vector<uint32_t> cue_frames;  // global, ascending, unique
    std::vector<Note> notes;           // global frames and cue indices, ascending by frame
    uint32_t frame_count = 0;
    std::vector<SceneInfoMsg> scenes;
};
}  // namespace msg

using BuildProcessMsg = std::variant<msg::Config, msg::Output, msg::Error, msg::Done, msg::FileChanged, msg::Tree>;

// The message's "type" text ("config", "output", …).
std::string_view kind_of(const BuildProcessMsg& message);

// The JSON text of a message. Texts that are not UTF-8 are written with U+FFFD in place of
// each ill-formed sequence; writing never fails.
std::string to_json(const BuildProcessMsg& message);

// The "tree" message of a loaded document: global key frames and frame count, every scene's
// cues and notes moved onto the global timeline (cue indices offset by the number of cue
// entries of the scenes before), cues sorted without duplicates, notes stably sorted by frame.
msg::Tree tree_message(const engine::document::AnimationDef& animation);

}  // namespace server::lancher
