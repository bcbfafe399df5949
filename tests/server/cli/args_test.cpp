/*
 * Runs whole command lines through Args::try_parse and checks the result, which is either the
 * parsed Args or a ParseExit with the stream, status and text to print. The parse helper puts a
 * program name in front, as in a real argument vector. A large table covers the accepted forms and
 * the first line of each error or help text. The tests after it compare complete texts, the
 * program name in the usage line and the styled variant of the help.
 */
#include "server/cli/args.h"

#include <gtest/gtest.h>

namespace server::cli {
namespace {

// What a failing command line prints: the stream, the status and the first line of the text.
struct Printed {
    // The two helpers below build the only pairs used here: standard error with status 2, and
    // standard output with status 0.
    Stream stream;
    int status;
    // Without its line feed. The usage and hint lines that follow an error are left out, so a
    // change to them doesn't touch the table.
    std::string first_line;
};

struct Case {
    std::vector<std::string> args;  // after the program name
    // The alternative held here also picks the check: Args means the line must parse, Printed
    // means it must end in a ParseExit.
    std::variant<Args, Printed> expected;
};

// Adds the prefix, so that the rows hold just the message. Help texts have no such prefix and go
// through the next helper unchanged.
Printed error(std::string line) { return {Stream::Stderr, 2, "error: " + std::move(line)}; }
Printed help(std::string first_line) { return {Stream::Stdout, 0, std::move(first_line)}; }

// The brackets keep empty arguments and inner spaces visible in a failure message: {"open",
// "--port="} becomes "[open] [--port=] ".
std::string describe(const std::vector<std::string>& args) {
    std::string s;
    for (auto& a : args) s += "[" + a + "] ";
    return s;
}

// Takes the arguments by value, because the program name is inserted into the vector and the
// table's row must stay as it is for later messages.
std::variant<Args, ParseExit> parse(std::vector<std::string> args, std::string program = "velloran") {
    args.insert(args.begin(), std::move(program));
    return Args::try_parse(args);
}

// The expected value for "render-png doc.json out", with edit changing just the fields a row is
// about. An empty std::function tests false and is skipped, since calling it would throw.
RenderPng png(std::function<void(RenderPng&)> edit = {}) {
    RenderPng c{.json_path = "doc.json", .output_dir = "out"};
    if (edit) edit(c);
    return c;
}

// The bytes ff and fe occur in no valid UTF-8 text. The space after \xfe also ends the escape: a
// hex digit in that place would be read as part of it.
const std::string kNonUtf8 = "bad\xff\xfe name";

// The rows also fix which outcome wins when several are possible. Help wins as soon as it is met,
// so "-h frobnicate" and "render-pdf -h --bogus" print help and never complain about the later
// word. An argument that looks like an option isn't taken as a value, so "--token --port 1"
// reports a missing token, while "-" alone is an ordinary value and everything after "--" is
// positional.
TEST(Args, CommandLineTable) {
    // Integer errors depend on how far the text gets. For --port, 65536 and -1 are readable
    // numbers outside the range and get the range message, while 99999999999999999999 is too large
    // to be read at all and gets "too large to fit". --threads has no range message: its limit is
    // 18446744073709551615, one more is already "too large to fit", and -2 fails at its minus sign
    // as an invalid digit. A leading plus is accepted, but a plus alone is an invalid digit.
    const Case cases[] = {
        // Defaults of every subcommand.
        {{"render-png", "doc.json", "out"}, Args{png()}},
        {{"render-video", "doc.json", "out.mp4"},
         Args{RenderVideo{.json_path = "doc.json", .output_file = "out.mp4", .fps = 24, .codec = "h264", .crf = 23}}},
        {{"render-pdf", "doc.json", "out.pdf"}, Args{RenderPdf{.json_path = "doc.json", .output_file = "out.pdf"}}},
        {{"play", "show.vlpkg"}, Args{Play{.package = "show.vlpkg", .lookahead = 30, .lookback = 30}}},
        {{"open", "proj"}, Args{Open{.port = 3000, .directory = "proj"}}},
        {{"init", "proj"}, Args{Init{"proj"}}},
        // Every field given.
        {{"render-png", "doc.json", "out", "-t", "4", "--frames", "2", "--font-dir", "f1", "--font-alias",
          "serif=A", "--target-resolution", "640x480", "--write-tree", "--font-dir=f2"},
         Args{png([](auto& c) {
             // A short option takes its value as the next argument, as here, or attached: the rows
             // below also use -t8, -p8080 and -p=8080. The short and long names count as one
             // option, so "-t 1 --threads 1" is rejected as a repeat.
             c.threads = 4;
             // Repeated --frames options add to one list, and each value may itself be a comma
             // list: "1" followed by "2,3" gives 1, 2, 3. Nothing is trimmed, so the space in "1,
             // 2" is an invalid digit and the trailing comma in "1," leaves an empty piece, which
             // fails.
             c.frames = std::vector<uint32_t>{2};
             // Both spellings, with a space and with "=", feed the same list in the order given,
             // even with other options between them.
             c.font_dirs = {"f1", "f2"};
             // The value is split at its first "=", so "monospace=Fira Code=Bold" gives the font
             // name "Fira Code=Bold". The generic name may be empty, and a repeated one is kept as
             // another entry without replacing the earlier one.
             c.font_aliases = {{"serif", "A"}};
             // Split at the first lower-case x, so "1920x1080x2" reports the height "1080x2". Both
             // numbers are read before the test for zero: "0xabc" is refused for its height "abc",
             // not for its zero width, whereas "0x720" gets the zero message.
             c.target_resolution = Resolution{640, 480};
             // A flag is true by being present. It takes no value, so "--write-tree=yes" is an
             // error, and so is giving it twice.
             c.write_tree = true;
         })}},
        {{"render-video", "--fps=60", "doc.json", "--codec", "av1", "--crf", "0", "out.mp4", "-t8"},
         Args{RenderVideo{.json_path = "doc.json", .output_file = "out.mp4", .threads = 8, .fps = 60, .codec = "av1",
                          .crf = 0}}},
        {{"play", "--twin-view", "--lookahead", "0", "--lookback=4294967295", "p.vlpkg"},
         Args{Play{.package = "p.vlpkg", .lookahead = 0, .lookback = 4294967295u, .twin_view = true}}},
        {{"open", "--token", "abc", "-p", "0", "proj"}, Args{Open{.port = 0, .token = "abc", .directory = "proj"}}},
        {{"open", "-p8080", "proj"}, Args{Open{.port = 8080, .directory = "proj"}}},
        {{"open", "-p=8080", "proj"}, Args{Open{.port = 8080, .directory = "proj"}}},
        {{"open", "--port=65535", "proj"}, Args{Open{.port = 65535, .directory = "proj"}}},
        {{"open", "--token=", "proj"}, Args{Open{.port = 3000, .token = "", .directory = "proj"}}},
        // --frames: repeated, comma-split, order and duplicates kept.
        {{"render-png", "doc.json", "out", "--frames", "5,1,5"},
         Args{png([](auto& c) { c.frames = std::vector<uint32_t>{5, 1, 5}; })}},
        {{"render-png", "doc.json", "out", "--frames", "1", "--frames", "2,3"},
         Args{png([](auto& c) { c.frames = std::vector<uint32_t>{1, 2, 3}; })}},
        {{"render-pdf", "doc.json", "out.pdf", "--frames=0,4294967295"},
         Args{RenderPdf{.json_path = "doc.json", .output_file = "out.pdf",
                        .frames = std::vector<uint32_t>{0, 4294967295u}}}},
        // A failing piece of a list reports the whole value as typed.
        {{"render-png", "doc.json", "out", "--frames", "1,,2"},
         error("invalid value '1,,2' for '--frames <FRAMES>': cannot parse integer from empty string")},
        {{"render-png", "doc.json", "out", "--frames", "1,"},
         error("invalid value '1,' for '--frames <FRAMES>': cannot parse integer from empty string")},
        {{"render-png", "doc.json", "out", "--frames", "1, 2"},
         error("invalid value '1, 2' for '--frames <FRAMES>': invalid digit found in string")},
        {{"render-png", "doc.json", "out", "--frames=3,x,4"},
         error("invalid value '3,x,4' for '--frames <FRAMES>': invalid digit found in string")},
        {{"render-pdf", "doc.json", "out.pdf", "--frames", "4294967296"},
         error("invalid value '4294967296' for '--frames <FRAMES>': 4294967296 is not in 0..=4294967295")},
        // --font-alias.
        {{"render-png", "doc.json", "out", "--font-alias", "monospace=Fira Code=Bold"},
         Args{png([](auto& c) { c.font_aliases = {{"monospace", "Fira Code=Bold"}}; })}},
        {{"render-png", "doc.json", "out", "--font-alias", "=X"},
         Args{png([](auto& c) { c.font_aliases = {{"", "X"}}; })}},
        {{"render-png", "doc.json", "out", "--font-alias", "serif=A", "--font-alias", "serif=B"},
         Args{png([](auto& c) { c.font_aliases = {{"serif", "A"}, {"serif", "B"}}; })}},
        {{"render-png", "doc.json", "out", "--font-alias", "serif"},
         error("invalid value 'serif' for '--font-alias <FONT_ALIASES>': expected GENERIC=FONTNAME, got 'serif'")},
        // --target-resolution.
        {{"render-png", "doc.json", "out", "--target-resolution", "1920x1080"},
         Args{png([](auto& c) { c.target_resolution = Resolution{1920, 1080}; })}},
        {{"render-png", "doc.json", "out", "--target-resolution", "+1920x+1080"},
         Args{png([](auto& c) { c.target_resolution = Resolution{1920, 1080}; })}},
        {{"render-png", "doc.json", "out", "--target-resolution", "1920X1080"},
         error("invalid value '1920X1080' for '--target-resolution <TARGET_RESOLUTION>': expected WxH format, got "
               "'1920X1080'")},
        {{"render-png", "doc.json", "out", "--target-resolution", "x1080"},
         error("invalid value 'x1080' for '--target-resolution <TARGET_RESOLUTION>': invalid width ''")},
        {{"render-png", "doc.json", "out", "--target-resolution", "1920x"},
         error("invalid value '1920x' for '--target-resolution <TARGET_RESOLUTION>': invalid height ''")},
        {{"render-png", "doc.json", "out", "--target-resolution", "1920x1080x2"},
         error("invalid value '1920x1080x2' for '--target-resolution <TARGET_RESOLUTION>': invalid height '1080x2'")},
        {{"render-png", "doc.json", "out", "--target-resolution", "0xabc"},
         error("invalid value '0xabc' for '--target-resolution <TARGET_RESOLUTION>': invalid height 'abc'")},
        {{"render-video", "doc.json", "o.mp4", "--target-resolution", "0x720"},
         error("invalid value '0x720' for '--target-resolution <TARGET_RESOLUTION>': width and height must be "
               "greater than zero")},
        {{"render-video", "doc.json", "o.mp4", "--target-resolution", "1920x0"},
         error("invalid value '1920x0' for '--target-resolution <TARGET_RESOLUTION>': width and height must be "
               "greater than zero")},
        {{"render-png", "doc.json", "out", "--target-resolution", "4294967296x1"},
         error("invalid value '4294967296x1' for '--target-resolution <TARGET_RESOLUTION>': invalid width "
               "'4294967296'")},
        {{"render-png", "doc.json", "out", "--target-resolution=-1x1"},
         error("invalid value '-1x1' for '--target-resolution <TARGET_RESOLUTION>': invalid width '-1'")},
        // Numbers: range and the standard integer messages.
        {{"open", "--port", "65536", "proj"}, error("invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535")},
        {{"open", "--port=-1", "proj"}, error("invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535")},
        {{"open", "--port=", "proj"},
         error("invalid value '' for '--port <PORT>': cannot parse integer from empty string")},
        {{"open", "--port=+", "proj"}, error("invalid value '+' for '--port <PORT>': invalid digit found in string")},
        {{"open", "--port=99999999999999999999", "proj"},
         error("invalid value '99999999999999999999' for '--port <PORT>': number too large to fit in target type")},
        {{"open", "--port=-99999999999999999999", "proj"},
         error("invalid value '-99999999999999999999' for '--port <PORT>': number too small to fit in target type")},
        {{"render-video", "doc.json", "o.mp4", "--fps", "abc"},
         error("invalid value 'abc' for '--fps <FPS>': invalid digit found in string")},
        {{"render-png", "doc.json", "out", "--threads", "0"}, Args{png([](auto& c) { c.threads = 0; })}},
        {{"render-png", "doc.json", "out", "--threads=+18446744073709551615"},
         Args{png([](auto& c) { c.threads = 18446744073709551615u; })}},
        {{"render-png", "doc.json", "out", "--threads=-2"},
         error("invalid value '-2' for '--threads <THREADS>': invalid digit found in string")},
        {{"render-png", "doc.json", "out", "--threads=18446744073709551616"},
         error("invalid value '18446744073709551616' for '--threads <THREADS>': number too large to fit in target "
               "type")},
        // Single options and flags given twice.
        {{"open", "--port", "1", "-p", "2", "proj"}, error("the argument '--port <PORT>' cannot be used multiple times")},
        {{"open", "--token", "a", "--token", "a", "proj"},
         error("the argument '--token <TOKEN>' cannot be used multiple times")},
        {{"render-png", "doc.json", "out", "--write-tree", "--write-tree"},
         error("the argument '--write-tree' cannot be used multiple times")},
        {{"render-video", "doc.json", "o.mp4", "--codec", "h264", "--codec", "vp9"},
         error("the argument '--codec <CODEC>' cannot be used multiple times")},
        {{"render-png", "doc.json", "out", "-t", "1", "--threads", "1"},
         error("the argument '--threads <THREADS>' cannot be used multiple times")},
        {{"play", "p", "--twin-view", "--twin-view"}, error("the argument '--twin-view' cannot be used multiple times")},
        {{"render-png", "doc.json", "out", "--write-tree=yes"},
         error("unexpected value 'yes' for '--write-tree' found; no more were expected")},
        // Unknown subcommands and arguments, surplus and missing positionals, missing values.
        {{"frobnicate"}, error("unrecognized subcommand 'frobnicate'")},
        {{"Open", "proj"}, error("unrecognized subcommand 'Open'")},
        {{"help", "frobnicate"}, error("unrecognized subcommand 'frobnicate'")},
        {{"--version"}, error("unexpected argument '--version' found")},
        {{"-V"}, error("unexpected argument '-V' found")},
        {{"render-pdf", "doc.json", "out.pdf", "--threads", "4"}, error("unexpected argument '--threads' found")},
        {{"render-video", "doc.json", "o.mp4", "--frames", "1"}, error("unexpected argument '--frames' found")},
        {{"render-png", "doc.json", "out", "extra"}, error("unexpected argument 'extra' found")},
        {{"open", "-x", "proj"}, error("unexpected argument '-x' found")},
        {{"open", "--portx=1", "proj"}, error("unexpected argument '--portx' found")},
        {{"render-png"}, error("the following required arguments were not provided:")},
        {{"render-png", "doc.json"}, error("the following required arguments were not provided:")},
        {{"open", "proj", "--port"}, error("a value is required for '--port <PORT>' but none was supplied")},
        {{"open", "--token", "--port", "1", "proj"}, error("a value is required for '--token <TOKEN>' but none was supplied")},
        // "--" ends the options; "-" alone is a value.
        {{"init", "--", "--help"}, Args{Init{"--help"}}},
        {{"open", "--", "-p"}, Args{Open{.port = 3000, .directory = "-p"}}},
        {{"init", "-"}, Args{Init{"-"}}},
        // Help: standard output, status 0, even with required arguments missing.
        {{"--help"}, help("Usage: velloran <COMMAND>")},
        {{"-h"}, help("Usage: velloran <COMMAND>")},
        {{"help"}, help("Usage: velloran <COMMAND>")},
        {{"-h", "frobnicate"}, help("Usage: velloran <COMMAND>")},
        {{"help", "render-png"}, help("Render all frames from a JSON animation file to PNG images")},
        {{"render-png", "--help"}, help("Render all frames from a JSON animation file to PNG images")},
        {{"render-pdf", "-h", "--bogus"}, help("Render all frames from a JSON animation file to a multi-page PDF")},
        {{"open", "--port", "1", "-h"}, help("Run the HTTP server for a project directory")},
        {{"help", "help"}, help("Print this message or the help of the given subcommand(s)")},
        {{"init", "-h"}, help("Initialize a new project directory")},
        {{"play", "--help"}, help("Open a .vlpkg package file in the native player window")},
        {{"render-video", "--help"}, help("Render a JSON animation to a video file via ffmpeg")},
        // Paths take any bytes; text values must be UTF-8.
        {{"render-png", kNonUtf8, kNonUtf8, "--font-dir", kNonUtf8},
         Args{RenderPng{.json_path = kNonUtf8, .output_dir = kNonUtf8, .font_dirs = {kNonUtf8}}}},
        {{"init", kNonUtf8}, Args{Init{kNonUtf8}}},
        {{"open", kNonUtf8}, Args{Open{.port = 3000, .directory = kNonUtf8}}},
        {{"play", kNonUtf8}, Args{Play{.package = kNonUtf8}}},
        {{"render-video", "doc.json", kNonUtf8, "--codec", kNonUtf8},
         error("invalid UTF-8 was detected in one or more arguments")},
        {{"open", "--token", kNonUtf8, "proj"}, error("invalid UTF-8 was detected in one or more arguments")},
        {{"render-png", "doc.json", "out", "--font-alias", "serif=\xff"},
         error("invalid UTF-8 was detected in one or more arguments")},
        {{"bad\xff"}, error("unrecognized subcommand 'bad\xEF\xBF\xBD'")},
    };
    for (const Case& c : cases) {
        // Attaches the command line to any failure in this round of the loop, as the checks below
        // don't name the row themselves.
        SCOPED_TRACE(describe(c.args));
        auto got = parse(c.args);
        if (auto* want = std::get_if<Args>(&c.expected)) {
            auto* args = std::get_if<Args>(&got);
            // The right-hand side is evaluated only when the assertion fails, and then got holds a
            // ParseExit, so the get can't throw. An ASSERT also leaves the whole test, so the rows
            // after a mismatch of this kind aren't run.
            ASSERT_TRUE(args) << std::get<ParseExit>(got).text;
            EXPECT_TRUE(*args == *want);
            continue;
        }
        const Printed& want = std::get<Printed>(c.expected);
        auto* exit = std::get_if<ParseExit>(&got);
        // Must come before the checks below, which dereference the pointer. It is null when the
        // line was parsed against expectation.
        ASSERT_TRUE(exit) << "parsed, but expected: " << want.first_line;
        EXPECT_EQ(exit->stream, want.stream);
        EXPECT_EQ(exit->status, want.status);
        // A text without a line feed is compared whole, because find then returns npos and substr
        // stops at the end.
        EXPECT_EQ(exit->text.substr(0, exit->text.find('\n')), want.first_line);
    }
}

// An empty command line shows the same text as --help but counts as a failure: standard error and
// status 2 in place of standard output and 0.
TEST(Args, NoArgumentsShowTopHelpAsError) {
    auto got = parse({});
    auto* exit = std::get_if<ParseExit>(&got);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->stream, Stream::Stderr);
    EXPECT_EQ(exit->status, 2);
    // get throws if --help were parsed as a command, which gtest reports as a failure of this
    // test.
    auto help = std::get<ParseExit>(parse({"--help"}));
    EXPECT_EQ(exit->text, help.text);
}

// Called with a full path, yet the usage line shows just the last component. The descriptions line
// up two columns after the longest command name, render-video, so a longer name would shift every
// line of the list.
TEST(Args, TopLevelHelp) {
    auto exit = std::get<ParseExit>(parse({"--help"}, "/usr/local/bin/velloran"));
    EXPECT_EQ(exit.text,
              "Usage: velloran <COMMAND>\n"
              "\n"
              "Commands:\n"
              "  open          Run the HTTP server for a project directory\n"
              "  render-png    Render all frames from a JSON animation file to PNG images\n"
              "  render-video  Render a JSON animation to a video file via ffmpeg\n"
              "  render-pdf    Render all frames from a JSON animation file to a multi-page PDF\n"
              "  init          Initialize a new project directory\n"
              "  play          Open a .vlpkg package file in the native player window\n"
              "  help          Print this message or the help of the given subcommand(s)\n"
              "\n"
              "Options:\n"
              "  -h, --help  Print help\n");
}

TEST(Args, SubcommandHelp) {
    auto exit = std::get<ParseExit>(parse({"open", "--help"}));
    // Options without a short name are indented by six spaces, so that the long names line up. An
    // option with no description, such as --port, shows its default alone.
    EXPECT_EQ(exit.text,
              "Run the HTTP server for a project directory\n"
              "\n"
              "Usage: velloran open [OPTIONS] <DIRECTORY>\n"
              "\n"
              "Arguments:\n"
              "  <DIRECTORY>  Project directory to serve (must contain velloran.toml)\n"
              "\n"
              "Options:\n"
              "  -p, --port <PORT>    [default: 3000]\n"
              "      --token <TOKEN>  Authentication token (default: randomly generated)\n"
              "  -h, --help           Print help\n");
    // The two ways to ask for a subcommand's help must give identical text.
    EXPECT_EQ(std::get<ParseExit>(parse({"help", "open"})).text, exit.text);

    // Long option names push every help text below its option.
    auto png_help = std::get<ParseExit>(parse({"render-png", "-h"})).text;
    // In this layout the description starts on a line of its own, indented by ten spaces, for
    // short option names as well as long ones.
    EXPECT_NE(png_help.find("      --target-resolution <TARGET_RESOLUTION>\n"
                            "          Fit frames into this resolution, letterboxing with black (e.g. 1920x1080)\n"),
              std::string::npos)
        << png_help;
    auto video_help = std::get<ParseExit>(parse({"render-video", "-h"})).text;
    // The list of codecs is only help text to the parser: the table has a row where av1 is
    // accepted.
    EXPECT_NE(video_help.find("Video codec: h264, h265, or vp9 [default: h264]\n"), std::string::npos) << video_help;
    EXPECT_NE(video_help.find("Usage: velloran render-video [OPTIONS] <JSON_PATH> <OUTPUT_FILE>\n"),
              std::string::npos);
    // No help line is wider than 100 columns.
    auto play_help = std::get<ParseExit>(parse({"play", "-h"})).text;
    // Walks each text line by line. The loop relies on every line, the last one included, ending
    // in a line feed, as in the complete texts compared above.
    for (auto* text : {&png_help, &video_help, &play_help}) {
        size_t start = 0;
        while (start < text->size()) {
            size_t end = text->find('\n', start);
            // The length leaves out the line feed and is counted in bytes, so a line of exactly
            // 100 passes.
            EXPECT_LE(end - start, 100u) << text->substr(start, end - start);
            start = end + 1;
        }
    }
}

TEST(Args, ErrorReportsCarryUsageAndHint) {
    // doc.json fills the first positional, so only the second is listed as missing.
    EXPECT_EQ(std::get<ParseExit>(parse({"render-png", "doc.json"})).text,
              "error: the following required arguments were not provided:\n"
              "  <OUTPUT_DIR>\n"
              "\n"
              "Usage: velloran render-png [OPTIONS] <JSON_PATH> <OUTPUT_DIR>\n"
              "\n"
              "For more information, try '--help'.\n");
    // With no valid subcommand, the usage line is the top-level one.
    EXPECT_EQ(std::get<ParseExit>(parse({"frobnicate"})).text,
              "error: unrecognized subcommand 'frobnicate'\n"
              "\n"
              "Usage: velloran <COMMAND>\n"
              "\n"
              "For more information, try '--help'.\n");
    // The unknown option is reported at once, before the parser could take "1" as the directory or
    // miss one. This usage line has no [OPTIONS], unlike that of render-png.
    EXPECT_EQ(std::get<ParseExit>(parse({"init", "--port", "1"})).text,
              "error: unexpected argument '--port' found\n"
              "\n"
              "Usage: velloran init <DIRECTORY>\n"
              "\n"
              "For more information, try '--help'.\n");
    // Value errors name the argument and the value, without the usage line.
    EXPECT_EQ(std::get<ParseExit>(parse({"open", "-p", "70000", "d"})).text,
              "error: invalid value '70000' for '--port <PORT>': 70000 is not in 0..=65535\n"
              "\n"
              "For more information, try '--help'.\n");
}

// Uses a subcommand that doesn't exist, because that error includes a usage line whatever the
// program is called.
TEST(Args, ProgramNameComesFromArgvZero) {
    auto first_usage = [](std::string program) {
        std::string text = std::get<ParseExit>(parse({"frobnicate"}, std::move(program))).text;
        size_t at = text.find("Usage: ");
        // Cuts from "Usage: " to the end of that line, so the error text before it doesn't matter.
        return text.substr(at, text.find('\n', at) - at);
    };
    EXPECT_EQ(first_usage("./build/velloran"), "Usage: velloran <COMMAND>");
    EXPECT_EQ(first_usage("velloran-dev"), "Usage: velloran-dev <COMMAND>");
    // An empty name falls back to "server", and so does a last path component that isn't valid
    // UTF-8, as in the next check.
    EXPECT_EQ(first_usage(""), "Usage: server <COMMAND>");
    EXPECT_EQ(first_usage("/opt/\xff\xfe"), "Usage: server <COMMAND>");
}

// Removes the escape sequences from the styled help and expects the plain help to remain,
// character for character.
TEST(Args, StyledTextOnlyAddsEscapes) {
    auto exit = std::get<ParseExit>(parse({"render-png", "-h"}));
    std::string stripped;
    for (size_t i = 0; i < exit.styled.size(); ++i) {
        if (exit.styled[i] == '\x1b') {
            // Jumps to the "m" that ends the sequence, and the loop's ++i then steps past it. In
            // "\x1b[1mA", i goes from 0 to 3 and then to 4, the "A". This holds for colour and
            // weight sequences, which end in "m".
            i = exit.styled.find('m', i);
            continue;
        }
        stripped += exit.styled[i];
    }
    EXPECT_EQ(stripped, exit.text);
    // Without this, a styled text with no escapes at all would pass the comparison above.
    EXPECT_NE(exit.styled, exit.text);
    EXPECT_EQ(exit.text.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace server::cli
