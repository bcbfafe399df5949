/*
 * Turns the process arguments into a typed Cmd. Constant tables describe the subcommands and their
 * arguments; parse_command_line walks argv against them and returns either Matches, keyed by
 * argument id, or a ParseExit. On success to_cmd reads the Matches through Fields and fills the
 * struct of the chosen subcommand. Ids, value types and subcommand names therefore occur both in
 * the tables and in to_cmd, and have to change together. try_parse stops at the result, while
 * parse prints a ParseExit and ends the process.
 */
#include "server/cli/args.h"

#include <unistd.h>

#include <cstdio>

#include "base/fault.h"
#include "base/overloaded.h"
#include "server/sys/process.h"

namespace server::cli {

namespace {

// ---- value parsers ----------------------------------------------------------------------

const ValueParser kPath{false, [](std::string_view raw) -> base::Result<Value> { return Path(std::string(raw)); }};
// Copies the argument into a std::string, so the Value does not point into argv.
const ValueParser kText{true, [](std::string_view raw) -> base::Result<Value> { return std::string(raw); }};
// The upper bound is the largest uint16_t, the type to_cmd narrows the port to. The Value itself
// holds a uint64_t, as for the other numeric parsers.
const ValueParser kPort{true, [](std::string_view raw) -> base::Result<Value> {
    VL_TRY(uint64_t v, parse_ranged_integer(raw, 0, 65535));
    return v;
}};
// The upper bound is the largest uint32_t, so the narrowing in Fields::get loses nothing.
const ValueParser kU32{true, [](std::string_view raw) -> base::Result<Value> {
    VL_TRY(uint64_t v, parse_ranged_integer(raw, 0, 4294967295));
    return v;
}};
// No bound is passed here because the value is read back as a full uint64_t.
const ValueParser kSize{true, [](std::string_view raw) -> base::Result<Value> {
    VL_TRY(uint64_t v, parse_unsigned(raw));
    return v;
}};
const ValueParser kFontAlias{true, [](std::string_view raw) -> base::Result<Value> {
    VL_TRY(FontAlias v, parse_font_alias(raw));
    return v;
}};
const ValueParser kResolution{true, [](std::string_view raw) -> base::Result<Value> {
    VL_TRY(Resolution v, parse_resolution(raw));
    return v;
}};

// ---- declarations -----------------------------------------------------------------------

constexpr std::string_view kJsonPathHelp = "Path to the JSON animation file";

// This and the next four declarations are copied into several tables below, so they have to be
// defined before them. The id is what to_cmd asks for; changing it here alone makes the option
// read as absent.
const ArgDecl kThreads{.id = "threads", .short_name = 't', .long_name = "threads", .value_name = "THREADS",
                       .parser = &kSize, .help = "Number of threads to use for rendering (default: all available)"};
// The commas are split before kU32 runs, so it sees one number at a time. "--frames 1,3 --frames
// 7" collects 1, 3 and 7 in a single list.
const ArgDecl kFrames{.id = "frames", .long_name = "frames", .value_name = "FRAMES", .parser = &kU32,
                      .help = "Comma-separated list of frame numbers to render (default: all frames)",
                      .repeatable = true, .split_commas = true};
// Repeatable but not split at commas, so a directory name may contain one; a second directory
// needs a second --font-dir.
const ArgDecl kFontDirs{.id = "font_dirs", .long_name = "font-dir", .value_name = "FONT_DIRS", .parser = &kPath,
                        .help = "Directories to load additional fonts from before rendering", .repeatable = true};
const ArgDecl kFontAliases{.id = "font_aliases", .long_name = "font-alias", .value_name = "FONT_ALIASES",
                           .parser = &kFontAlias,
                           .help = "Map a CSS generic family to a specific font (e.g. sans-serif=DejaVu Sans)",
                           .repeatable = true};
// Neither repeatable nor given a default: a second use is an error, and leaving it out reaches the
// command as an empty optional.
const ArgDecl kTargetResolution{
    .id = "target_resolution", .long_name = "target-resolution", .value_name = "TARGET_RESOLUTION",
    .parser = &kResolution, .help = "Fit frames into this resolution, letterboxing with black (e.g. 1920x1080)"};

// The port default is text because apply_defaults sends it through kPort like typed input. The
// token has no default, so its absence stays visible as an empty optional.
const ArgDecl kOpenArgs[] = {
    {.id = "port", .short_name = 'p', .long_name = "port", .value_name = "PORT", .parser = &kPort,
     .default_value = "3000"},
    {.id = "token", .long_name = "token", .value_name = "TOKEN", .parser = &kText,
     .help = "Authentication token (default: randomly generated)"},
    {.id = "directory", .kind = ArgKind::Positional, .value_name = "DIRECTORY", .parser = &kPath,
     .help = "Project directory to serve (must contain velloran.toml)"},
};

// Positionals are filled in the order they stand here, the first word going to json_path and the
// second to output_dir. The options between or after them may be typed in any order.
const ArgDecl kRenderPngArgs[] = {
    {.id = "json_path", .kind = ArgKind::Positional, .value_name = "JSON_PATH", .parser = &kPath,
     .help = kJsonPathHelp},
    {.id = "output_dir", .kind = ArgKind::Positional, .value_name = "OUTPUT_DIR", .parser = &kPath,
     .help = "Directory to write frame{n}.png files into"},
    kThreads,
    kFrames,
    kFontDirs,
    kFontAliases,
    kTargetResolution,
    {.id = "write_tree", .kind = ArgKind::Flag, .long_name = "write-tree",
     .help = "Also write frame{n}.json with the evaluated scene tree for each rendered frame"},
};

// The fps, codec and crf defaults are the text forms from video_defaults.h, while the RenderVideo
// struct starts from kDefaultFps and kDefaultCrf; each pair has to stay in step. kText takes any
// UTF-8 codec name, so the names in the help are not checked at this stage.
const ArgDecl kRenderVideoArgs[] = {
    {.id = "json_path", .kind = ArgKind::Positional, .value_name = "JSON_PATH", .parser = &kPath,
     .help = kJsonPathHelp},
    {.id = "output_file", .kind = ArgKind::Positional, .value_name = "OUTPUT_FILE", .parser = &kPath,
     .help = "Output video file path (e.g. out.mp4)"},
    kThreads,
    kFontDirs,
    kFontAliases,
    kTargetResolution,
    {.id = "fps", .long_name = "fps", .value_name = "FPS", .parser = &kU32,
     .default_value = render::kDefaultFpsText,
     .help = "Frames per second"},
    {.id = "codec", .long_name = "codec", .value_name = "CODEC", .parser = &kText,
     .default_value = render::kDefaultCodec,
     .help = "Video codec: h264, h265, or vp9"},
    {.id = "crf", .long_name = "crf", .value_name = "CRF", .parser = &kU32,
     .default_value = render::kDefaultCrfText,
     .help = "Constant rate factor for video quality (lower = better quality)"},
};

// Holds exactly the arguments to_cmd reads for RenderPdf. An option added here is accepted and
// listed in the help, but has no effect until to_cmd reads its id.
const ArgDecl kRenderPdfArgs[] = {
    {.id = "json_path", .kind = ArgKind::Positional, .value_name = "JSON_PATH", .parser = &kPath,
     .help = kJsonPathHelp},
    {.id = "output_file", .kind = ArgKind::Positional, .value_name = "OUTPUT_FILE", .parser = &kPath,
     .help = "Output PDF file path (e.g. out.pdf)"},
    kFrames,
    kFontDirs,
    kFontAliases,
};

const ArgDecl kInitArgs[] = {
    {.id = "directory", .kind = ArgKind::Positional, .value_name = "DIRECTORY", .parser = &kPath,
     .help = "Directory to create the project in"},
};

// twin_view has no parser because a flag takes no value: its presence alone stores true. The two
// defaults of 30 are repeated as initialisers in the Play struct.
const ArgDecl kPlayArgs[] = {
    {.id = "package", .kind = ArgKind::Positional, .value_name = "PACKAGE", .parser = &kPath,
     .help = "Path to the .vlpkg package file"},
    {.id = "lookahead", .long_name = "lookahead", .value_name = "LOOKAHEAD", .parser = &kU32, .default_value = "30",
     .help = "Frames to pre-render ahead of the current playback position"},
    {.id = "lookback", .long_name = "lookback", .value_name = "LOOKBACK", .parser = &kU32, .default_value = "30",
     .help = "Frames to keep rendered behind the current playback position (for fast reverse)"},
    {.id = "twin_view", .kind = ArgKind::Flag, .long_name = "twin-view",
     .help = "Open two windows: a clean one (for a projector) and a presenter window with speaker notes always "
             "on. Either window's notes can still be toggled with the N key"},
};

// In the order of the Cmd variants.
const CommandDecl kSubcommands[] = {
    {"open", "Run the HTTP server for a project directory", kOpenArgs},
    {"render-png", "Render all frames from a JSON animation file to PNG images", kRenderPngArgs},
    {"render-video", "Render a JSON animation to a video file via ffmpeg", kRenderVideoArgs},
    {"render-pdf", "Render all frames from a JSON animation file to a multi-page PDF", kRenderPdfArgs},
    {"init", "Initialize a new project directory", kInitArgs},
    {"play", "Open a .vlpkg package file in the native player window", kPlayArgs},
};

// The declarations hold spans and string views into the tables above, which works because those
// have static lifetime.
const AppDecl kApp{"server", kSubcommands};

// ---- conversion -------------------------------------------------------------------------

// Reads the parser's values by field identifier. A successful parse guarantees every value
// these readers expect; a mismatch is a fault of the tables above.
class Fields {
public:
    // Keeps a reference, so the Matches must outlive this reader; to_cmd uses it only within one
    // call.
    explicit Fields(const Matches& m) : m_(m) {}

    template <class T>
    T one(std::string_view id) const {
        // For required positionals and options with a default. front() is valid because
        // Matches::find returns nullptr for an empty list.
        auto* v = m_.find(id);
        if (!v) base::fault(fmt::format("command line: no value for '{}'", id));
        return get<T>(v->front(), id);
    }
    template <class T>
    std::optional<T> optional(std::string_view id) const {
        // For options without a default, where being left out is a normal outcome and not a fault.
        auto* v = m_.find(id);
        if (!v) return std::nullopt;
        return get<T>(v->front(), id);
    }
    template <class T>
    std::vector<T> list(std::string_view id) const {
        // An argument that was not given yields an empty list, with no way to tell the two apart;
        // optional_list keeps that difference.
        std::vector<T> out;
        if (auto* v = m_.find(id))
            for (auto& value : *v) out.push_back(get<T>(value, id));
        return out;
    }
    template <class T>
    std::optional<std::vector<T>> optional_list(std::string_view id) const {
        // Leaving out --frames gives nullopt, which RenderPng takes as every frame; an empty
        // vector would not say that.
        if (!m_.find(id)) return std::nullopt;
        return list<T>(id);
    }
    // Tests presence only. A flag that was not given has no entry at all, so a stored false never
    // occurs.
    bool flag(std::string_view id) const { return m_.find(id) != nullptr; }

private:
    template <class T>
    static T get(const Value& v, std::string_view id) {
        // Integers of every width are stored as uint64_t, so they are fetched as that and cast
        // down; asking the variant for uint16_t would not compile. bool is an integral type too,
        // but has its own alternative in Value and must take the other branch.
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
            if (auto* n = std::get_if<uint64_t>(&v)) return static_cast<T>(*n);
        } else {
            if (auto* x = std::get_if<T>(&v)) return *x;
        }
        // Reached when the table's parser yields another type than to_cmd asks for. No value is
        // returned after it, so the code relies on fault not coming back.
        base::fault(fmt::format("command line: wrong value type for '{}'", id));
    }
    const Matches& m_;
};

// Each branch fills an aggregate by position, so its values have to follow the field order of the
// struct. Neighbours of the same type, such as lookahead and lookback, could be swapped without a
// compile error.
Cmd to_cmd(const Matches& m) {
    Fields f(m);
    std::string_view name = m.subcommand;
    if (name == "open") return Open{f.one<uint16_t>("port"), f.optional<std::string>("token"), f.one<Path>("directory")};
    if (name == "render-png")
        return RenderPng{f.one<Path>("json_path"),          f.one<Path>("output_dir"),
                         f.optional<uint64_t>("threads"),    f.optional_list<uint32_t>("frames"),
                         f.list<Path>("font_dirs"),          f.list<FontAlias>("font_aliases"),
                         f.optional<Resolution>("target_resolution"), f.flag("write_tree")};
    if (name == "render-video")
        return RenderVideo{f.one<Path>("json_path"),       f.one<Path>("output_file"),
                           f.optional<uint64_t>("threads"), f.list<Path>("font_dirs"),
                           f.list<FontAlias>("font_aliases"), f.optional<Resolution>("target_resolution"),
                           f.one<uint32_t>("fps"),          f.one<std::string>("codec"),
                           f.one<uint32_t>("crf")};
    if (name == "render-pdf")
        return RenderPdf{f.one<Path>("json_path"), f.one<Path>("output_file"), f.optional_list<uint32_t>("frames"),
                         f.list<Path>("font_dirs"), f.list<FontAlias>("font_aliases")};
    if (name == "init") return Init{f.one<Path>("directory")};
    if (name == "play")
        return Play{f.one<Path>("package"), f.one<uint32_t>("lookahead"), f.one<uint32_t>("lookback"),
                    f.flag("twin_view")};
    // Reached when a subcommand is in kSubcommands but has no branch above.
    base::fault(fmt::format("command line: no conversion for subcommand '{}'", name));
}

}  // namespace

std::variant<Args, ParseExit> Args::try_parse(std::span<const std::string> argv) {
    auto parsed = parse_command_line(kApp, argv);
    // Bad input comes back as a ParseExit. A mismatch between the tables and to_cmd is a
    // programming error instead and ends in base::fault.
    if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
    return Args{to_cmd(std::get<Matches>(parsed))};
}

Args Args::parse(int argc, char** argv) {
    // Copies argv into owned strings, which stay alive in words while the parser holds views into
    // them.
    std::vector<std::string> words(argv, argv + argc);
    auto parsed = try_parse(words);
    if (auto* args = std::get_if<Args>(&parsed)) return std::move(*args);
    const ParseExit& exit = std::get<ParseExit>(parsed);
    FILE* stream = exit.stream == Stream::Stdout ? stdout : stderr;
    // The test is made on the stream about to be written, so help piped into another program is
    // plain while errors on a terminal keep their colours.
    const std::string& text = isatty(fileno(stream)) ? exit.styled : exit.text;
    // Pushes out anything already buffered for stdout, so that it appears ahead of a report on
    // stderr.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stream);
    // The function has no return after this call, so exit_process must not come back.
    sys::exit_process(exit.status);
}

}  // namespace server::cli
