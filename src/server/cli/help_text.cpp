/*
 * Lays out the help screens, usage lines and error reports from the same tables the parser uses.
 * Arguments and commands become Entry values, a styled label plus help words, and write_section
 * sets a list of them in two columns or one below the other. The text is gathered in a Styled,
 * which finish turns into a ParseExit with its stream and status. Nothing is written to a stream
 * here, so the layout depends on a fixed width and not on the terminal.
 */
#include "server/cli/help_text.h"

#include <algorithm>

#include "base/utf8.h"

namespace server::cli::help {

namespace {

constexpr size_t kHelpWidth = 100;         // help lines are laid out for this many columns
constexpr size_t kNextLineIndent = 10;     // help text under its argument, when columns do not fit

struct Entry {
    Styled label;
    std::vector<std::string> words;  // the help text, and the default shown as one unbreakable word

    // Length of the words on one line with single spaces between them: "Print help" is 5 + 1 + 4 =
    // 10. It counts bytes, as wrap does.
    size_t help_width() const {
        size_t w = 0;
        for (auto& word : words) w += word.size() + (w > 0);
        return w;
    }
};

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        // Without a further space find gives npos, which min turns into the end of the text. A run
        // of spaces gives empty pieces, which the next line drops.
        size_t space = std::min(text.find(' ', pos), text.size());
        if (space > pos) words.emplace_back(text.substr(pos, space - pos));
        pos = space + 1;
    }
    return words;
}

constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";

// Greedy word wrap; continuation lines start with `indent` spaces. A word never breaks.
std::string wrap(const std::vector<std::string>& words, size_t width, size_t indent) {
    // Keeps a usable column when a wide label leaves little room beside it.
    width = std::max<size_t>(width, 20);
    std::string out;
    size_t line = 0;  // characters on the current line
    for (size_t i = 0; i < words.size(); ++i) {
        // The 1 is the space before the word. A word longer than the width gets a line of its own
        // and runs over. The indent is not counted, since width is the room to the right of it.
        if (i > 0 && line + 1 + words[i].size() > width) {
            out += '\n';
            out.append(indent, ' ');
            line = 0;
        } else if (i > 0) {
            out += ' ';
            ++line;
        }
        out += words[i];
        line += words[i].size();
    }
    return out;
}

// Aligned columns, or, when the argument column takes over 40% of the width and some help
// would not fit beside it, each help text on the line below its argument.
void write_section(Styled& out, std::string_view title, const std::vector<Entry>& entries) {
    out.header(title).text("\n");
    size_t longest = 0;
    for (auto& e : entries) longest = std::max(longest, e.label.width());
    // Two spaces before the label and at least two between the columns.
    size_t taken = longest + 4;
    // The first test also keeps the subtraction in the lambda from wrapping below zero. A
    // 43-column label, as for --target-resolution, gives taken 47; 470 exceeds 400, so one help
    // text longer than 53 moves the whole section to the layout with help below.
    bool next_line = taken <= kHelpWidth && taken * 10 > kHelpWidth * 4 &&
                     std::any_of(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.help_width() > kHelpWidth - taken; });
    for (auto& e : entries) {
        out.text("  ").append(e.label);
        if (!e.words.empty()) {
            if (next_line) {
                out.text("\n").text(std::string(kNextLineIndent, ' '));
                out.text(wrap(e.words, kHelpWidth - kNextLineIndent, kNextLineIndent));
            } else {
                // Pads shorter labels so that each help text starts at column taken, the indent
                // wrap uses for the lines that follow.
                out.text(std::string(longest - e.label.width() + 2, ' '));
                out.text(wrap(e.words, kHelpWidth - taken, taken));
            }
        }
        out.text("\n");
    }
}

Entry arg_entry(const ArgDecl& a) {
    Entry e;
    if (a.kind != ArgKind::Positional) {
        // "-h, " is four columns wide, so options without a short form get four spaces and the
        // long names line up.
        if (a.short_name) e.label.literal(std::string{'-', a.short_name}).text(", ");
        else e.label.text("    ");
    }
    e.label.append(arg_display(a));
    e.words = split_words(a.help);
    // Added after the split, so its inner space is no place for a line break.
    if (a.default_value) e.words.push_back("[default: " + std::string(*a.default_value) + "]");
    return e;
}

bool has_options(const CommandDecl& cmd) {
    return std::any_of(cmd.args.begin(), cmd.args.end(), [](auto& a) { return a.kind != ArgKind::Positional; });
}

}  // namespace

// The parser recognises this object by its address and the help adds it to each option list, so
// the command tables must not declare their own.
const ArgDecl kHelpFlag{.id = "help", .kind = ArgKind::Flag, .short_name = 'h', .long_name = "help",
                        .help = "Print help"};

std::string lossy(std::string_view s) { return base::to_lossy_utf8(s); }

Styled arg_display(const ArgDecl& a) {
    Styled s;
    // The chained calls yield a reference, so a plain return would copy the local; std::move
    // avoids that.
    if (a.kind == ArgKind::Positional) return std::move(s.text("<").text(a.value_name).text(">"));
    s.literal(std::string("--").append(a.long_name));
    if (a.kind == ArgKind::Option) s.text(" <").text(a.value_name).text(">");
    return s;
}

Styled usage(std::string_view bin, const CommandDecl* cmd) {
    Styled s;
    s.header("Usage:").text(" ");
    if (!cmd) return std::move(s.literal(bin).text(" <COMMAND>"));
    s.literal(std::string(bin) + " " + std::string(cmd->name));
    // Looks at declared options only, so a command with nothing but -h, such as init, shows no
    // [OPTIONS].
    if (has_options(*cmd)) s.text(" [OPTIONS]");
    for (auto& a : cmd->args)
        if (a.kind == ArgKind::Positional) s.text(" <").text(a.value_name).text(">");
    return s;
}

Styled top_help(const AppDecl& app, std::string_view bin) {
    Styled out;
    out.append(usage(bin, nullptr)).text("\n\n");
    std::vector<Entry> commands;
    for (auto& c : app.subcommands) commands.push_back({std::move(Styled().literal(c.name)), split_words(c.about)});
    // help is handled by the parser itself and is not in app.subcommands, so its row is added by
    // hand.
    commands.push_back({std::move(Styled().literal("help")), split_words(kHelpCommandAbout)});
    write_section(out, "Commands:", commands);
    out.text("\n");
    write_section(out, "Options:", {arg_entry(kHelpFlag)});
    return out;
}

Styled command_help(std::string_view bin, const CommandDecl& cmd) {
    Styled out;
    if (!cmd.about.empty()) out.text(cmd.about).text("\n\n");
    out.append(usage(bin, &cmd)).text("\n");
    std::vector<Entry> positionals, options;
    // Splits the arguments into two sections and keeps the table order within each; the help flag
    // then goes last.
    for (auto& a : cmd.args) (a.kind == ArgKind::Positional ? positionals : options).push_back(arg_entry(a));
    options.push_back(arg_entry(kHelpFlag));
    if (!positionals.empty()) write_section(out.text("\n"), "Arguments:", positionals);
    write_section(out.text("\n"), "Options:", options);
    return out;
}

Styled help_command_help(std::string_view bin) {
    Styled out;
    out.text(kHelpCommandAbout).text("\n\n");
    out.header("Usage:").text(" ").literal(std::string(bin) + " help").text(" [COMMAND]...\n\n");
    write_section(out, "Arguments:", {{std::move(Styled().text("[COMMAND]...")), split_words("Print help for the subcommand(s)")}});
    return out;
}

// A null usage_line leaves the usage out, as for a missing or invalid value, where the argument
// was recognised and only its value is at fault.
ParseExit error_exit(const Styled& message, const Styled* usage_line) {
    Styled out;
    out.error_label().text(" ").append(message).text("\n");
    if (usage_line) out.text("\n").append(*usage_line).text("\n");
    out.text("\nFor more information, try '").literal("--help").text("'.\n");
    return std::move(out).finish(Stream::Stderr, 2);
}

// Requested help is a success, so it goes to stdout with status 0, unlike the reports above.
ParseExit help_exit(Styled help) { return std::move(help).finish(Stream::Stdout, 0); }

}  // namespace server::cli::help
