/*
 * Parses a command line against the tables of an AppDecl. parse_command_line deals with the first
 * word: program-level help and errors end there, "help" goes to help_subcommand, and a known
 * subcommand hands the remaining words to a CommandParser. That parser sorts each word into long
 * option, short options or positional, and the paths meet in store, which runs the value parser
 * and files the result under the argument's id. Once the words are used up it checks for missing
 * positionals and adds defaults. Every way of stopping early is a returned ParseExit; nothing is
 * printed here.
 */
#include "server/cli/command_line.h"

#include <algorithm>
#include <set>

#include "base/fault.h"
#include "base/utf8.h"
#include "server/cli/help_text.h"

namespace server::cli {

using namespace help;

namespace {

// A lone "-" is too short to count, so it can be a positional or an option's value, while "-5"
// counts as an option.
bool looks_like_option(std::string_view s) { return s.size() > 1 && s[0] == '-'; }

// Parses the arguments that follow a subcommand's name.
class CommandParser {
public:
    // bin and cmd are kept as a view and a reference, so both must outlive the parser. The usage
    // line is built once because most error reports need it.
    CommandParser(std::string_view bin, const CommandDecl& cmd) : bin_(bin), cmd_(cmd), usage_(usage(bin, &cmd)) {
        matches_.subcommand = cmd.name;
    }

    // A handler returns an exit to stop the parse, or nullopt to go on. It gets i by reference
    // when it may also consume the next word as a value. The result is moved out of matches_, so
    // run is good for one call.
    std::variant<Matches, ParseExit> run(std::span<const std::string> args) {
        bool only_positionals = false;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            std::optional<ParseExit> exit;
            // The first "--" is dropped and makes all later words positionals, even a second "--".
            // This test has to precede the prefix test, which would also match and look up an
            // empty name.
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
        // Only after the last word is it known what was left out. A positional counts as missing
        // by the number of words given, so a default would not stand in for it.
        if (auto exit = missing_positionals()) return std::move(*exit);
        apply_defaults();
        return std::move(matches_);
    }

private:
    std::optional<ParseExit> long_option(const std::string& a, std::span<const std::string> args, size_t& i) {
        size_t eq = a.find('=');
        // For "--fps=30" the "=" is at 5, so the name is the 3 characters from 2, "fps", and the
        // attached value is "30". "--fps=" attaches an empty value, which is not the same as none.
        std::string_view name = std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::optional<std::string_view> attached;
        if (eq != std::string::npos) attached = std::string_view(a).substr(eq + 1);
        // The help flag is in no command's table, so it is matched first and applies to every
        // subcommand.
        const ArgDecl* decl = name == kHelpFlag.long_name ? &kHelpFlag : find([&](auto& s) { return s.long_name == name; });
        if (!decl || decl->kind == ArgKind::Positional)
            return unexpected_argument("--" + lossy(name));
        return occurrence(*decl, attached, args, i);
    }

    // Reads a word such as "-ab" letter by letter: flags may be bundled, and the first option that
    // takes a value ends the word.
    std::optional<ParseExit> short_options(const std::string& a, std::span<const std::string> args, size_t& i) {
        for (size_t k = 1; k < a.size(); ++k) {
            char c = a[k];
            const ArgDecl* decl = c == kHelpFlag.short_name ? &kHelpFlag : find([&](auto& s) { return s.short_name == c; });
            // The loop has already acted on the letters before this one, but the whole parse is
            // given up, so the stored values are dropped.
            if (!decl) {
                // The whole character; a byte that starts none stands alone.
                const size_t len = std::max<size_t>(1, base::utf8_sequence_length(std::string_view(a).substr(k)));
                // Cutting at one byte would split a multi-byte character and show it garbled. For
                // a two-byte character len is 2, and both bytes go into the message.
                return unexpected_argument("-" + lossy(std::string_view(a).substr(k, len)));
            }
            if (decl->kind == ArgKind::Flag) {
                if (auto exit = occurrence(*decl, std::nullopt, args, i)) return exit;
                continue;
            }
            // An option takes the rest of the word ("-p8080", "-p=8080") or the next argument.
            std::string_view rest = std::string_view(a).substr(k + 1);
            if (rest.starts_with('=')) rest.remove_prefix(1);
            // For "-p" alone rest is empty, and passing nullopt makes occurrence take the next
            // argument.
            return occurrence(*decl, rest.empty() ? std::nullopt : std::optional(rest), args, i);
        }
        return std::nullopt;
    }

    // One occurrence of an option or flag, with its attached value if any.
    std::optional<ParseExit> occurrence(const ArgDecl& decl, std::optional<std::string_view> attached,
                                        std::span<const std::string> args, size_t& i) {
        // Flags leave this function before the code below, so their null parser is never used.
        if (decl.kind == ArgKind::Flag) {
            if (attached) {
                Styled m;
                m.text("unexpected value '").invalid(lossy(*attached)).text("' for '").append(arg_display(decl))
                    .text("' found; no more were expected");
                return error_exit(m, &usage_);
            }
            // Compared by address, so this works only because both callers pass kHelpFlag itself
            // and not a copy. Help wins at once: arguments after it are not looked at, and missing
            // positionals are not reported.
            if (&decl == &kHelpFlag) return help_exit(command_help(bin_, cmd_));
            if (auto exit = check_repeat(decl)) return exit;
            matches_.values[decl.id].push_back(true);
            return std::nullopt;
        }
        // Runs before the value is fetched, so a second "--port" is reported as a repeat even when
        // its value is missing.
        if (auto exit = check_repeat(decl)) return exit;
        if (!attached) {
            // A next word that looks like an option is not taken as the value: "--token -x" is an
            // error, while "--token=-x" passes "-x".
            if (i + 1 >= args.size() || looks_like_option(args[i + 1])) {
                Styled m;
                m.text("a value is required for '").append(arg_display(decl)).text("' but none was supplied");
                return error_exit(m, nullptr);
            }
            // Moves the caller's index too, so that run does not read the value again as a word of
            // its own.
            attached = args[++i];
        }
        return store(decl, *attached);
    }

    std::optional<ParseExit> check_repeat(const ArgDecl& decl) {
        // insert reports false for an id that is already there, which is the second use.
        // Repeatable arguments skip the set altogether.
        if (decl.repeatable || seen_.insert(decl.id).second) return std::nullopt;
        Styled m;
        m.text("the argument '").append(arg_display(decl)).text("' cannot be used multiple times");
        return error_exit(m, &usage_);
    }

    // Finds the declaration for the next free position by counting past those already filled,
    // since options may stand between positionals in the table. With all of them filled, the word
    // is unexpected.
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
        // Checked on the whole value before any splitting, so a text parser does not see broken
        // bytes. Paths opt out and keep theirs.
        if (decl.parser->needs_utf8 && !base::is_valid_utf8(raw)) {
            return error_exit(Styled().text("invalid UTF-8 was detected in one or more arguments"), &usage_);
        }
        // Appends to what earlier occurrences stored, which is how repeatable options accumulate.
        auto& values = matches_.values[decl.id];
        size_t pos = 0;
        for (;;) {
            // For "1,5" the first pass takes "1" and sets pos to 2, and the second finds no comma
            // and takes "5". Empty pieces, as in "1,,5", go to the value parser too, which decides
            // about them.
            size_t end = decl.split_commas ? raw.find(',', pos) : std::string_view::npos;
            std::string_view piece = raw.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            auto parsed = decl.parser->parse(piece);
            if (!parsed.ok()) {
                Styled m;
                // Shows the whole value as typed, even when only one piece of it was refused.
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
            // index counts positionals only, because the kind test short-circuits first. With one
            // of two given, next_positional_ is 1: index 0 is skipped and index 1 is listed.
            if (decl.kind != ArgKind::Positional || index++ < next_positional_) continue;
            m.text("\n  ").literal(std::string("<").append(decl.value_name).append(">"));
            any = true;
        }
        if (!any) return std::nullopt;
        return error_exit(m, &usage_);
    }

    void apply_defaults() {
        for (auto& decl : cmd_.args) {
            // A value from the command line replaces the default; the two are not combined.
            if (!decl.default_value || matches_.values.count(decl.id)) continue;
            auto parsed = decl.parser->parse(*decl.default_value);
            // The default is part of the program's own tables, so a failure here is a fault and
            // not a user error.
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
        // Skips positionals, whose empty long name would otherwise match a word such as "--=x".
        for (auto& s : cmd_.args)
            if (s.kind != ArgKind::Positional && pred(s)) return &s;
        return nullptr;
    }

    std::string_view bin_;
    const CommandDecl& cmd_;
    Styled usage_;
    Matches matches_;
    std::set<std::string_view> seen_;  // single-use arguments given so far
    // How many positionals have been filled, and so the position of the next one in the table.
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
    // help is not in app.subcommands, so its own help is matched by hand, before the lookup that
    // would refuse it.
    if (names[0] == "help" || names[0] == "-h" || names[0] == "--help") return help_exit(help_command_help(bin));
    const CommandDecl* cmd = find_subcommand(app, names[0]);
    if (!cmd) return unrecognized_subcommand(names[0], top_usage);
    // Subcommands do not nest, so for "help play extra" the second name is the unknown one, shown
    // with the usage of play.
    if (names.size() > 1) return unrecognized_subcommand(names[1], usage(bin, cmd));
    return help_exit(command_help(bin, *cmd));
}

}  // namespace

const std::vector<Value>* Matches::find(std::string_view id) const {
    auto it = values.find(id);
    // An empty list counts as no value, so callers may use front() on the result without a check.
    return it == values.end() || it->second.empty() ? nullptr : &it->second;
}

std::string program_name(const AppDecl& app, std::span<const std::string> argv) {
    if (argv.empty()) return std::string(app.name);
    std::string_view p = argv[0];
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // Trailing slashes are gone by now, so "/usr/bin/server/" gives "server". A path of "/" keeps
    // its one slash, leaves an empty last part and falls back to app.name.
    size_t slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || !base::is_valid_utf8(last)) return std::string(app.name);
    return std::string(last);
}

std::variant<Matches, ParseExit> parse_command_line(const AppDecl& app, std::span<const std::string> argv) {
    const std::string bin = program_name(app, argv);
    // subspan(1) on an empty span is undefined, hence the separate case for an argv without even a
    // program name.
    std::span<const std::string> args = argv.empty() ? argv : argv.subspan(1);
    // The same text as --help, but on stderr with status 2, since nothing was asked for.
    if (args.empty()) return top_help(app, bin).finish(Stream::Stderr, 2);

    Styled top_usage = usage(bin, nullptr);
    // The first word decides, and every branch returns, so options are not accepted ahead of the
    // subcommand.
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
            // a[1] exists because looks_like_option requires two characters.
            bool is_help = a == "--help" || (a[1] == 'h');
            if (is_help) return help_exit(top_help(app, bin));
            if (a.starts_with("--help=")) {
                Styled m;
                m.text("unexpected value '").invalid(lossy(a.substr(7))).text("' for '").literal("--help")
                    .text("' found; no more were expected");
                return error_exit(m, &top_usage);
            }
            // Names only the option itself: "--foo=bar" is shown as "--foo" and "-xyz" as "-x".
            std::string shown = a.starts_with("--") ? lossy(a.substr(0, a.find('='))) : lossy(a.substr(0, 2));
            return error_exit(Styled().text("unexpected argument '").invalid(shown).text("' found"), &top_usage);
        }
        if (a == "help") return help_subcommand(app, bin, args.subspan(i + 1));
        const CommandDecl* cmd = find_subcommand(app, a);
        if (!cmd) return unrecognized_subcommand(a, top_usage);
        // bin is a local that outlives this temporary parser. The returned Matches names its
        // subcommand and ids through views into the tables, not into argv.
        return CommandParser(bin, *cmd).run(args.subspan(i + 1));
    }
    return top_help(app, bin).finish(Stream::Stderr, 2);  // unreachable: the loop always returns
}

}  // namespace server::cli
