/*
 * Turns TOML text into a ProjectConfig, or into a diagnostic that quotes the offending line and
 * marks the value. The library parses the whole text first, so a syntax error is reported before
 * any value is looked at. The top-level keys are then walked in the order they were written, and a
 * Reader converts the values strictly. The first failure ends the walk, and the partly filled
 * configuration is dropped. Loading from disk only adds a size-bounded read in front.
 */
#include "server/config/project_config.h"

#include <algorithm>
#include <limits>

#include <toml++/toml.h>

#include "base/files.h"

namespace server::config {

namespace {

// The diagnostic of the TOML reader, pointing at [begin, end) of one line:
//
//   TOML parse error at line 1, column 7
//     |
//   1 | fps = "24"
//     |       ^^^^
//   invalid type: string "24", expected u32
std::string diagnostic(std::string_view text, const toml::source_region& where, std::string_view description) {
    size_t line_no = std::max<size_t>(where.begin.line, 1);
    // Find the source line (1-based); columns count characters, not bytes.
    size_t start = 0;
    for (size_t n = 1; n < line_no && start <= text.size(); ++n) {
        size_t nl = text.find('\n', start);
        // One past the end of the text means there is no such line: the loop stops and the quoted
        // line stays empty.
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    }
    std::string_view line = start <= text.size() ? text.substr(start) : std::string_view{};
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t line_chars = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the others counts characters:
    // "é" is two bytes but one column.
    for (unsigned char c : line) line_chars += (c & 0xC0) != 0x80;

    // At least one mark, none past the end of the line.
    size_t first = std::max<size_t>(where.begin.column, 1);
    // The region's end is exclusive: in `fps = "24"` the value runs from column 7 to 11, so the
    // marks cover 7 to 10.
    size_t last = first;
    if (where.end.line > where.begin.line) last = line_chars;  // a value running on: mark to the line's end
    else if (where.end.line == where.begin.line && where.end.column > where.begin.column) last = where.end.column - 1;
    // An empty line still gets one mark. A position past the end of the line is pulled back to its
    // last character, and the report's first line shows that adjusted column.
    size_t limit = std::max<size_t>(line_chars, 1);
    first = std::min(first, limit);
    last = std::clamp(last, first, limit);

    std::string gutter(std::to_string(line_no).size(), ' ');
    std::string out = fmt::format("TOML parse error at line {}, column {}\n", line_no, first);
    out += fmt::format("{} |\n", gutter);
    out += fmt::format("{} | {}\n", line_no, line);
    out += fmt::format("{} | {}{}\n", gutter, std::string(first - 1, ' '), std::string(last - first + 1, '^'));
    out += description;
    out += '\n';
    return out;
}

// How a value that failed its conversion is described: "string \"x\"", "integer `5`", ...
std::string found_kind(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: {
            std::string quoted = "\"";
            for (char c : node.as_string()->get()) {
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            return "string " + quoted + "\"";
        }
        case toml::node_type::integer: return fmt::format("integer `{}`", *node.value<int64_t>());
        case toml::node_type::floating_point: {
            std::string f = fmt::format("{}", *node.value<double>());
            // A whole number may print without a point, so 24 becomes "24.0" and cannot be
            // mistaken for an integer. The letters in the set leave exponents, "inf" and "nan" as
            // they are.
            if (f.find_first_of(".eEna") == std::string::npos) f += ".0";
            return fmt::format("floating point `{}`", f);
        }
        case toml::node_type::boolean: return fmt::format("boolean `{}`", *node.value<bool>());
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: return "datetime";
        case toml::node_type::none: break;
    }
    return "value";
}

// Converts single nodes and words their errors. It only views the text, which must outlive it and
// be the same text the nodes were parsed from, because their positions refer to it.
struct Reader {
    std::string_view text;

    base::Error fail(const toml::node& node, std::string_view problem, std::string_view expected) const {
        const std::string found = found_kind(node);
        const std::string description = fmt::format("{}: {}, expected {}", problem, found, expected);
        return base::Error(diagnostic(text, node.source(), description));
    }
    base::Error wrong_type(const toml::node& node, std::string_view expected) const {
        return fail(node, "invalid type", expected);
    }

    base::Result<uint32_t> read_u32(const toml::node& node) const {
        // The exact form does no conversion, so 24.0 is an invalid type, while -1 and 4294967296
        // are integers and fail the range test as an invalid value.
        auto v = node.value_exact<int64_t>();
        if (!v) return wrong_type(node, "u32");
        if (*v < 0 || *v > std::numeric_limits<uint32_t>::max()) return fail(node, "invalid value", "u32");
        return static_cast<uint32_t>(*v);
    }

    base::Result<std::string> read_string(const toml::node& node) const {
        auto v = node.value_exact<std::string>();
        if (!v) return wrong_type(node, "a string");
        return *v;
    }
};

// The key/value pairs of a table in the order they were written (toml++ keeps them sorted).
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& table) {
    // The pairs point into `table`, so it must outlive the result and stay unchanged.
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    for (auto& [key, node] : table) out.emplace_back(&key, &node);
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) {
        auto& pa = a.first->source().begin;
        auto& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return out;
}

}  // namespace

base::Result<ProjectConfig> ProjectConfig::parse(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return base::Error(diagnostic(text, e.source(), e.description()));
    }

    Reader r{text};
    ProjectConfig config;
    // The order decides which error is reported: with a bad `prologue` written above a bad `fps`,
    // the first is reported, though `fps` sorts earlier.
    for (auto [key, node] : in_document_order(root)) {
        std::string_view name = key->str();
        if (name == "fps") {
            VL_TRY(config.fps, r.read_u32(*node));
        } else if (name == "prologue") {
            VL_TRY(config.prologue, r.read_string(*node));
        } else if (name == "font_directories") {
            const toml::array* list = node->as_array();
            if (!list) return r.wrong_type(*node, "a sequence");
            for (const toml::node& element : *list) {
                VL_TRY(std::string dir, r.read_string(element));
                config.font_directories.push_back(std::move(dir));
            }
        } else if (name == "font-aliases") {
            const toml::table* table = node->as_table();
            if (!table) return r.wrong_type(*node, "a map");
            for (auto [alias_key, alias_node] : in_document_order(*table)) {
                VL_TRY(std::string family, r.read_string(*alias_node));
                config.font_aliases[std::string(alias_key->str())] = std::move(family);
            }
        }
    }
    return config;
}

base::Result<ProjectConfig> ProjectConfig::load(const std::filesystem::path& path) {
    VL_TRY(std::string text, base::read_regular_text_file(path, max_file_bytes));
    return parse(text);
}

}  // namespace server::config
