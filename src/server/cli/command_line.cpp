#include "server/cli/command_line.h"

#include <algorithm>
#include <set>

#include "base/fault.h"
#include "base/utf8.h"

namespace server::cli {

namespace {

constexpr size_t kHelpWidth = 100;         // help lines are laid out for this many columns
constexpr size_t kNextLineIndent = 10;     // help text under its argument, when columns do not fit
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kUnderline = "\x1b[4m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";

// Text built twice at once: plain, and with terminal styles.
class Styled {
public:
    Styled& text(std::string_view s) {
        plain_ += s;
        styled_ += s;
        return *this;
    }
    Styled& literal(std::string_view s) { return with(s, {kBold}); }
    Styled& header(std::string_view s) { return with(s, {kBold, kUnderline}); }
    Styled& error_label() { return with("error:", {kBold, kRed}); }
    Styled& invalid(std::string_view s) { return with(s, {kYellow}); }
    Styled& append(const Styled& o) {
        plain_ += o.plain_;
        styled_ += o.styled_;
        return *this;
    }
    size_t width() const { return plain_.size(); }
    ParseExit finish(Stream stream, int status) && { return {stream, status, std::move(plain_), std::move(styled_)}; }

private:
    Styled& with(std::string_view s, std::initializer_list<std::string_view> styles) {
        plain_ += s;
        for (auto st : styles) styled_ += st;
        styled_ += s;
        styled_ += kReset;
        return *this;
    }
    std::string plain_;
    std::string styled_;
};

std::string lossy(std::string_view s) { return base::to_lossy_utf8(s); }

// ---- help -------------------------------------------------------------------------------

struct Entry {
    Styled label;
    std::vector<std::string> words;  // the help text, and the default shown as one unbreakable word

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
        size_t space = std::min(text.find(' ', pos), text.size());
        if (space > pos) words.emplace_back(text.substr(pos, space - pos));
        pos = space + 1;
    }
    return words;
}

const ArgDecl kHelpFlag{.id = "help", .kind = ArgKind::Flag, .short_name = 'h', .long_name = "help",
                        .help = "Print help"};
constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";

// Greedy word wrap; continuation lines start with `indent` spaces. A word never breaks.
std::string wrap(const std::vector<std::string>& words, size_t width, size_t indent) {
    width = std::max<size_t>(width, 20);
    std::string out;
    size_t line = 0;  // characters on the current line
    for (size_t i = 0; i < words.size(); ++i) {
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
    size_t taken = longest + 4;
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
                out.text(std::string(longest - e.label.width() + 2, ' '));
                out.text(wrap(e.words, kHelpWidth - taken, taken));
            }
        }
        out.text("\n");
    }
}

// How an argument is named in help lines and reports: "--port <PORT>", "--write-tree", "<DIR>".
Styled arg_display(const ArgDecl& a) {
    Styled s;
    if (a.kind == ArgKind::Positional) return std::move(s.text("<").text(a.value_name).text(">"));
    s.literal(std::string("--").append(a.long_name));
    if (a.kind == ArgKind::Option) s.text(" <").text(a.value_name).text(">");
    return s;
}

Entry arg_entry(const ArgDecl& a) {
    Entry e;
    if (a.kind != ArgKind::Positional) {
        if (a.short_name) e.label.literal(std::string{'-', a.short_name}).text(", ");
        else e.label.text("    ");
    }
    e.label.append(arg_display(a));
    e.words = split_words(a.help);
    if (a.default_value) e.words.push_back("[default: " + std::string(*a.default_value) + "]");
    return e;
}

bool has_options(const CommandDecl& cmd) {
    return std::any_of(cmd.args.begin(), cmd.args.end(), [](auto& a) { return a.kind != ArgKind::Positional; });
}

Styled usage(std::string_view bin, const CommandDecl* cmd) {
    Styled s;
    s.header("Usage:").text(" ");
    if (!cmd) return std::move(s.literal(bin).text(" <COMMAND>"));
    s.literal(std::string(bin) + " " + std::string(cmd->name));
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

// ---- errors -----------------------------------------------------------------------------

ParseExit error_exit(const Styled& message, const Styled* usage_line) {
    Styled out;
    out.error_label().text(" ").append(message).text("\n");
    if (usage_line) out.text("\n").append(*usage_line).text("\n");
    out.text("\nFor more information, try '").literal("--help").text("'.\n");
    return std::move(out).finish(Stream::Stderr, 2);
}

ParseExit help_exit(Styled help) { return std::move(help).finish(Stream::Stdout, 0); }

// ---- parsing ----------------------------------------------------------------------------

bool looks_like_option(std::string_view s) { return s.size() > 1 && s[0] == '-'; }

// Parses the arguments that follow a subcommand's name.
class CommandParser {
public:
    CommandParser(std::string_view bin, const CommandDecl& cmd) : bin_(bin), cmd_(cmd), usage_(usage(bin, &cmd)) {
        matches_.subcommand = cmd.name;
    }

    std::variant<Matches, ParseExit> run(std::span<const std::string> args) {
        bool only_positionals = false;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            std::optional<ParseExit> exit;
            if (!only_positionals && a == "--") {
                only_positionals = true;
            } else if (!only_positionals && a.starts_with("--")) {
                exit = long_option(a, args, i);
            } else if (!only_positionals && looks_like_option(a)) {
                exit = short_options(a, args, i);
            } else {
                exit = positional(a);
            }
            if (exit) return std::move(*exit);
        }
        if (auto exit = missing_positionals()) return std::move(*exit);
        apply_defaults();
        return std::move(matches_);
    }

private:
    std::optional<ParseExit> long_option(const std::string& a, std::span<const std::string> args, size_t& i) {
        size_t eq = a.find('=');
        std::string_view name = std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::optional<std::string_view> attached;
        if (eq != std::string::npos) attached = std::string_view(a).substr(eq + 1);
        const ArgDecl* decl = name == kHelpFlag.long_name ? &kHelpFlag : find([&](auto& s) { return s.long_name == name; });
        if (!decl || decl->kind == ArgKind::Positional)
            return unexpected_argument("--" + lossy(name));
        return occurrence(*decl, attached, args, i);
    }

    std::optional<ParseExit> short_options(const std::string& a, std::span<const std::string> args, size_t& i) {
        for (size_t k = 1; k < a.size(); ++k) {
            char c = a[k];
            const ArgDecl* decl = c == kHelpFlag.short_name ? &kHelpFlag : find([&](auto& s) { return s.short_name == c; });
            if (!decl) {
                size_t len = 1;
                auto lead = static_cast<unsigned char>(c);
                if (lead >= 0xF0) len = 4;
                else if (lead >= 0xE0) len = 3;
                else if (lead >= 0xC0) len = 2;
                return unexpected_argument("-" + lossy(std::string_view(a).substr(k, len)));
            }
            if (decl->kind == ArgKind::Flag) {
                if (auto exit = occurrence(*decl, std::nullopt, args, i)) return exit;
                continue;
            }
            // An option takes the rest of the word ("-p8080", "-p=8080") or the next argument.
            std::string_view rest = std::string_view(a).substr(k + 1);
            if (rest.starts_with('=')) rest.remove_prefix(1);
            return occurrence(*decl, rest.empty() ? std::nullopt : std::optional(rest), args, i);
        }
        return std::nullopt;
    }

    // One occurrence of an option or flag, with its attached value if any.
    std::optional<ParseExit> occurrence(const ArgDecl& decl, std::optional<std::string_view> attached,
                                        std::span<const std::string> args, size_t& i) {
        if (decl.kind == ArgKind::Flag) {
            if (attached) {
                Styled m;
                m.text("unexpected value '").invalid(lossy(*attached)).text("' for '").append(arg_display(decl))
                    .text("' found; no more were expected");
                return error_exit(m, &usage_);
            }
            if (&decl == &kHelpFlag) return help_exit(command_help(bin_, cmd_));
            if (auto exit = check_repeat(decl)) return exit;
            matches_.values[decl.id].push_back(true);
            return std::nullopt;
        }
        if (auto exit = check_repeat(decl)) return exit;
        if (!attached) {
            if (i + 1 >= args.size() || looks_like_option(args[i + 1])) {
                Styled m;
                m.text("a value is required for '").append(arg_display(decl)).text("' but none was supplied");
                return error_exit(m, nullptr);
            }
            attached = args[++i];
        }
        return store(decl, *attached);
    }

    std::optional<ParseExit> check_repeat(const ArgDecl& decl) {
        if (decl.repeatable || seen_.insert(decl.id).second) return std::nullopt;
        Styled m;
        m.text("the argument '").append(arg_display(decl)).text("' cannot be used multiple times");
        return error_exit(m, &usage_);
    }

    std::optional<ParseExit> positional(const std::string& a) {
        size_t seen = 0;
        for (auto& decl : cmd_.args) {
            if (decl.kind != ArgKind::Positional) continue;
            if (seen++ == next_positional_) {
                ++next_positional_;
                return store(decl, a);
            }
        }
        return unexpected_argument(lossy(a));
    }

    // Runs the value parser on the value (or on each comma-separated piece) and keeps the results.
    std::optional<ParseExit> store(const ArgDecl& decl, std::string_view raw) {
        if (decl.parser->needs_utf8 && !base::is_valid_utf8(raw)) {
            return error_exit(Styled().text("invalid UTF-8 was detected in one or more arguments"), &usage_);
        }
        auto& values = matches_.values[decl.id];
        size_t pos = 0;
        for (;;) {
            size_t end = decl.split_commas ? raw.find(',', pos) : std::string_view::npos;
            std::string_view piece = raw.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            auto parsed = decl.parser->parse(piece);
            if (!parsed.ok()) {
                Styled m;
                m.text("invalid value '").invalid(lossy(raw)).text("' for '").append(arg_display(decl)).text("': ")
                    .text(parsed.error().message);
                return error_exit(m, nullptr);
            }
            values.push_back(std::move(parsed).value());
            if (end == std::string_view::npos) break;
            pos = end + 1;
        }
        return std::nullopt;
    }

    std::optional<ParseExit> missing_positionals() {
        Styled m;
        m.text("the following required arguments were not provided:");
        size_t index = 0;
        bool any = false;
        for (auto& decl : cmd_.args) {
            if (decl.kind != ArgKind::Positional || index++ < next_positional_) continue;
            m.text("\n  ").literal(std::string("<").append(decl.value_name).append(">"));
            any = true;
        }
        if (!any) return std::nullopt;
        return error_exit(m, &usage_);
    }

    void apply_defaults() {
        for (auto& decl : cmd_.args) {
            if (!decl.default_value || matches_.values.count(decl.id)) continue;
            auto parsed = decl.parser->parse(*decl.default_value);
            if (!parsed.ok()) base::fault("command line default does not parse: " + parsed.error().message);
            matches_.values[decl.id].push_back(std::move(parsed).value());
        }
    }

    ParseExit unexpected_argument(const std::string& shown) {
        Styled m;
        m.text("unexpected argument '").invalid(shown).text("' found");
        return error_exit(m, &usage_);
    }

    template <class Pred>
    const ArgDecl* find(Pred pred) const {
        for (auto& s : cmd_.args)
            if (s.kind != ArgKind::Positional && pred(s)) return &s;
        return nullptr;
    }

    std::string_view bin_;
    const CommandDecl& cmd_;
    Styled usage_;
    Matches matches_;
    std::set<std::string_view> seen_;  // single-use arguments given so far
    size_t next_positional_ = 0;
};

ParseExit unrecognized_subcommand(std::string_view word, const Styled& usage_line) {
    Styled m;
    m.text("unrecognized subcommand '").invalid(lossy(word)).text("'");
    return error_exit(m, &usage_line);
}

const CommandDecl* find_subcommand(const AppDecl& app, std::string_view name) {
    for (auto& c : app.subcommands)
        if (c.name == name) return &c;
    return nullptr;
}

// `help [COMMAND]...`: the help of the named subcommand, or of the program.
ParseExit help_subcommand(const AppDecl& app, std::string_view bin, std::span<const std::string> names) {
    Styled top_usage = usage(bin, nullptr);
    if (names.empty()) return help_exit(top_help(app, bin));
    if (names[0] == "help" || names[0] == "-h" || names[0] == "--help") return help_exit(help_command_help(bin));
    const CommandDecl* cmd = find_subcommand(app, names[0]);
    if (!cmd) return unrecognized_subcommand(names[0], top_usage);
    if (names.size() > 1) return unrecognized_subcommand(names[1], usage(bin, cmd));
    return help_exit(command_help(bin, *cmd));
}

}  // namespace

const std::vector<Value>* Matches::find(std::string_view id) const {
    auto it = values.find(id);
    return it == values.end() || it->second.empty() ? nullptr : &it->second;
}

std::string program_name(const AppDecl& app, std::span<const std::string> argv) {
    if (argv.empty()) return std::string(app.name);
    std::string_view p = argv[0];
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || !base::is_valid_utf8(last)) return std::string(app.name);
    return std::string(last);
}

std::variant<Matches, ParseExit> parse_command_line(const AppDecl& app, std::span<const std::string> argv) {
    const std::string bin = program_name(app, argv);
    std::span<const std::string> args = argv.empty() ? argv : argv.subspan(1);
    if (args.empty()) return top_help(app, bin).finish(Stream::Stderr, 2);

    Styled top_usage = usage(bin, nullptr);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            if (i + 1 < args.size()) {
                return error_exit(Styled().text("unexpected argument '").invalid(lossy(args[i + 1])).text("' found"),
                                  &top_usage);
            }
            Styled m;
            m.text("'").literal(bin).text("' requires a subcommand but one was not provided\n  [subcommands: ");
            for (auto& c : app.subcommands) m.text(c.name).text(", ");
            m.text("help]");
            return error_exit(m, &top_usage);
        }
        if (looks_like_option(a)) {
            bool is_help = a == "--help" || (a[1] == 'h');
            if (is_help) return help_exit(top_help(app, bin));
            if (a.starts_with("--help=")) {
                Styled m;
                m.text("unexpected value '").invalid(lossy(a.substr(7))).text("' for '").literal("--help")
                    .text("' found; no more were expected");
                return error_exit(m, &top_usage);
            }
            std::string shown = a.starts_with("--") ? lossy(a.substr(0, a.find('='))) : lossy(a.substr(0, 2));
            return error_exit(Styled().text("unexpected argument '").invalid(shown).text("' found"), &top_usage);
        }
        if (a == "help") return help_subcommand(app, bin, args.subspan(i + 1));
        const CommandDecl* cmd = find_subcommand(app, a);
        if (!cmd) return unrecognized_subcommand(a, top_usage);
        return CommandParser(bin, *cmd).run(args.subspan(i + 1));
    }
    return top_help(app, bin).finish(Stream::Stderr, 2);  // unreachable: the loop always returns
}

}  // namespace server::cli
