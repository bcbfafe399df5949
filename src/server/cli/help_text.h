#pragma once
// The help texts and error reports of the command-line parser (command_line.h), each built
// plain and with terminal styles at once. For the parser's own use.

#include <initializer_list>
#include <string>
#include <string_view>

#include "server/ansi/ansi.h"
#include "server/cli/command_line.h"

namespace server::cli::help {


// Text built twice at once: plain, and with terminal styles.
class Styled {
public:
    Styled& text(std::string_view s) {
        plain_ += s;
        styled_ += s;
        return *this;
    }
    Styled& literal(std::string_view s) { return with(s, {ansi::bold}); }
    Styled& header(std::string_view s) { return with(s, {ansi::bold, ansi::underline}); }
    Styled& error_label() { return with("error:", {ansi::bold, ansi::red}); }
    Styled& invalid(std::string_view s) { return with(s, {ansi::yellow}); }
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
        styled_ += ansi::reset;
        return *this;
    }
    std::string plain_;
    std::string styled_;
};

// The bytes as UTF-8, each ill-formed sequence replaced, for quoting them in a report.
std::string lossy(std::string_view s);

// The -h, --help flag every subcommand has.
extern const ArgDecl kHelpFlag;

// How an argument is named in help lines and reports: "--port <PORT>", "--write-tree", "<DIR>".
Styled arg_display(const ArgDecl& a);
// "Usage: …" of the program (no command) or of one subcommand.
Styled usage(std::string_view bin, const CommandDecl* cmd);
// The help of the program, of one subcommand, and of the help subcommand.
Styled top_help(const AppDecl& app, std::string_view bin);
Styled command_help(std::string_view bin, const CommandDecl& cmd);
Styled help_command_help(std::string_view bin);

// An error report on standard error (status 2): the message, the usage line when given, and
// the pointer to --help.
ParseExit error_exit(const Styled& message, const Styled* usage_line);
// Help on standard output (status 0).
ParseExit help_exit(Styled help);

}  // namespace server::cli::help
