#pragma once
// The parsed command line: one Cmd per subcommand, produced by Args::parse.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "server/cli/command_line.h"
#include "server/cli/value_parsers.h"
#include "server/render/video_defaults.h"

namespace server::cli {

using Path = std::filesystem::path;  // the argument's bytes as the system delivered them

struct Open {
    uint16_t port = 3000;
    std::optional<std::string> token{};  // generated at start when absent
    Path directory{};
    bool operator==(const Open&) const = default;
};

struct RenderPng {
    Path json_path{};
    Path output_dir{};
    std::optional<uint64_t> threads{};
    std::optional<std::vector<uint32_t>> frames{};  // absent: every frame
    std::vector<Path> font_dirs{};
    std::vector<FontAlias> font_aliases{};
    std::optional<Resolution> target_resolution{};
    bool write_tree = false;
    bool operator==(const RenderPng&) const = default;
};

struct RenderVideo {
    Path json_path{};
    Path output_file{};
    std::optional<uint64_t> threads{};
    std::vector<Path> font_dirs{};
    std::vector<FontAlias> font_aliases{};
    std::optional<Resolution> target_resolution{};
    uint32_t fps = render::kDefaultFps;
    std::string codec{render::kDefaultCodec};
    uint32_t crf = render::kDefaultCrf;
    bool operator==(const RenderVideo&) const = default;
};

struct RenderPdf {
    Path json_path{};
    Path output_file{};
    std::optional<std::vector<uint32_t>> frames{};
    std::vector<Path> font_dirs{};
    std::vector<FontAlias> font_aliases{};
    bool operator==(const RenderPdf&) const = default;
};

struct Init {
    Path directory{};
    bool operator==(const Init&) const = default;
};

struct Play {
    Path package{};
    uint32_t lookahead = 30;
    uint32_t lookback = 30;
    bool twin_view = false;
    bool operator==(const Play&) const = default;
};

using Cmd = std::variant<Open, RenderPng, RenderVideo, RenderPdf, Init, Play>;

struct Args {
    Cmd cmd;
    bool operator==(const Args&) const = default;

    // Parses the process arguments (argv[0] names the program). Returns only on success: help
    // and argument errors are printed and end the process (status 0 for help, 2 otherwise).
    static Args parse(int argc, char** argv);

    // The same parse without side effects: the Args, or what would be printed and the status.
    static std::variant<Args, ParseExit> try_parse(std::span<const std::string> argv);
};

}  // namespace server::cli
