#pragma once
// A small declarative command-line parser: tables of subcommands and arguments drive the
// tokenising, the value parsers, the help texts and the error reports. It knows nothing of
// this program's commands; cli/args.cpp holds their tables.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "server/cli/value_parsers.h"

namespace server::cli {

// One parsed value: a path (raw bytes), text, a number, a flag, or one of the pairs.
using Value = std::variant<std::filesystem::path, std::string, uint64_t, bool, FontAlias, Resolution>;

// Turns one argument into a Value. Text parsers get only UTF-8 input: the parser reports
// other bytes itself when `needs_utf8` is set.
struct ValueParser {
    bool needs_utf8 = true;
    base::Result<Value> (*parse)(std::string_view raw) = nullptr;
};

enum class ArgKind : uint8_t { Positional, Option, Flag };

struct ArgDecl {
    std::string_view id{};  // the field identifier the values are kept under
    ArgKind kind = ArgKind::Option;
    char short_name = 0;         // 0: no short form
    std::string_view long_name{};  // without the leading "--"
    std::string_view value_name{};
    const ValueParser* parser = nullptr;  // options and positionals
    std::optional<std::string_view> default_value{};  // parsed like a given value when used
    std::string_view help{};
    bool repeatable = false;    // values of all occurrences accumulate
    bool split_commas = false;  // each value is split at every ","
};

struct CommandDecl {
    std::string_view name;
    std::string_view about;
    std::span<const ArgDecl> args;  // positionals in order; options in help order
};

struct AppDecl {
    std::string_view name;  // shown when the program path gives no usable name
    std::span<const CommandDecl> subcommands;
};

// A successful parse: the subcommand and, per argument id, its values in command-line order
// (defaults included; a flag that was given holds `true`).
struct Matches {
    std::string_view subcommand;
    std::map<std::string_view, std::vector<Value>> values;

    // The values of `id`, or nullptr when it has none.
    const std::vector<Value>* find(std::string_view id) const;
};

enum class Stream : uint8_t { Stdout, Stderr };

// A parse that ends the process: help (status 0, or 2 with no arguments at all) or an error
// report (status 2). `styled` carries terminal colours, for a stream that is a terminal.
struct ParseExit {
    Stream stream = Stream::Stderr;
    int status = 2;
    std::string text;
    std::string styled;
};

// Parses argv (argv[0] names the program) against the table.
std::variant<Matches, ParseExit> parse_command_line(const AppDecl& app, std::span<const std::string> argv);

// The name usage lines show: the last component of argv[0], or app.name when there is none
// or it is not UTF-8.
std::string program_name(const AppDecl& app, std::span<const std::string> argv);

}  // namespace server::cli
