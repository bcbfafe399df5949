/*
 * Covers the logger from filter text to finished line. Filter and colour settings are parsed from
 * strings passed in directly, so those tests leave the environment alone. Line formatting is
 * checked with a given timestamp, which allows exact comparison. The last test installs a
 * configuration with a collecting sink and sends events through the macros, so that spans, filter
 * and formatting work together.
 */
#include "base/log.h"

#include <gtest/gtest.h>

namespace base::log {
namespace {

struct FilterCase {
    const char* env;  // nullptr = unset
    const char* target;
    Level level;
    bool enabled;
};

TEST(LogFilter, EnvTable) {
    // Targets match by whole "::" parts, so "engine" covers "engine::avalue" but not "engines".
    // The later rule engine=error does not override the more specific engine::eval=trace. An
    // invalid filter still lets Debug through and stops Trace, as an unset one does.
    const FilterCase cases[] = {
        {nullptr, "engine::avalue", Level::Debug, true},
        {nullptr, "engine::avalue", Level::Trace, false},
        {nullptr, "server", Level::Error, true},
        {"not a filter!", "server", Level::Debug, true},  // invalid: same as unset
        {"not a filter!", "server", Level::Trace, false},
        {"=trace", "server", Level::Trace, false},
        {"engine=trace", "engine::avalue", Level::Trace, true},
        {"engine=trace", "engine", Level::Trace, true},
        {"engine=trace", "engines", Level::Trace, false},
        {"engine=trace", "server", Level::Error, false},  // no default: everything else off
        {"info,engine=trace", "server", Level::Debug, false},
        {"info,engine=trace", "server", Level::Info, true},
        {"warn,engine::eval=trace,engine=error", "engine::eval", Level::Trace, true},
        {"warn,engine::eval=trace,engine=error", "engine::avalue", Level::Warn, false},
        {"WARN", "x", Level::Warn, true},
        {"off", "x", Level::Error, false},
        {"server::lancher", "server::lancher", Level::Trace, true},
    };
    for (const auto& c : cases) {
        Config cfg = config_from_env(c.env, nullptr);
        Level l = cfg.filter.level_for(c.target);
        // level_for gives the lowest level let through, and levels rise from Trace to Error with
        // Off on top. Under engine=error, Warn is below Error and is dropped; under "off" even
        // Error is.
        EXPECT_EQ(c.level >= l && c.level != Level::Off, c.enabled)
            << "env=" << (c.env ? c.env : "(unset)") << " target=" << c.target;
    }
}

TEST(LogFilter, MostVerboseGatesFastPath) {
    EXPECT_EQ(Filter::parse("debug")->most_verbose(), Level::Debug);
    // The most verbose rule counts, not the default: a gate set at Error would drop the engine's
    // trace events before their own rule was asked.
    EXPECT_EQ(Filter::parse("error,engine=trace")->most_verbose(), Level::Trace);
}

TEST(LogColor, NoColorSetAndEmpty) {
    EXPECT_TRUE(config_from_env(nullptr, nullptr).color);
    // An empty value counts as unset; only a non-empty one turns colour off.
    EXPECT_TRUE(config_from_env(nullptr, "").color);
    EXPECT_FALSE(config_from_env(nullptr, "1").color);
}

TEST(LogFormat, LineLayoutWithSpans) {
    Span outer(Level::Trace, "engine", "frame", {{"frame", 3}});
    Span inner(Level::Trace, "engine::eval", "node.eval", {{"node_id", 7}});
    // Spans are passed outermost first and joined by ':'. Level names are padded on the left to
    // five characters, which explains the two spaces before INFO.
    std::string line = format_line("2026-01-01T00:00:00.000000Z", Level::Info, {&outer, &inner}, "engine::avalue",
                                   "hello", {{"path", "a.json"}, {"ok", true}}, false);
    EXPECT_EQ(line,
              "2026-01-01T00:00:00.000000Z  INFO frame{frame=3}:node.eval{node_id=7}: engine::avalue: hello "
              "path=a.json ok=true\n");
    std::string colored = format_line("T", Level::Warn, {}, "server", "m", {}, true);
    EXPECT_NE(colored.find("\x1b[33m WARN"), std::string::npos);
    EXPECT_EQ(format_line("T", Level::Warn, {}, "server", "m", {}, false).find('\x1b'), std::string::npos);
}

TEST(LogFormat, ControlCharactersInValuesAreEscaped) {
    using namespace std::string_literals;
    // The s suffix makes a std::string, which keeps the embedded NUL further down; a plain literal
    // read as a C string would stop there. Span fields and event fields are both escaped, so a
    // newline in a value cannot split the line.
    Span span(Level::Trace, "server", "run", {{"path", "a\nb"s}});
    std::string line = format_line("T", Level::Info, {&span}, "server::lancher", "started",
                                   {{"path", "a.py\0; rm -rf x"s}, {"text", "tab\tcr\rdel\x7f esc\x1b[31m"s}}, false);
    EXPECT_EQ(line, "T  INFO run{path=a\\nb}: server::lancher: started path=a.py\\0; rm -rf x "
                    "text=tab\\tcr\\rdel\\x7f esc\\x1b[31m\n");
    EXPECT_EQ(escape_controls("plain text, é"), "plain text, é");
}

TEST(LogEmit, EventsCarryEnclosingSpansAndRespectFilter) {
    // Static because the sink captures nothing, and because it stays installed when this test
    // returns.
    static std::vector<std::string> lines;
    Config cfg;
    cfg.filter = *Filter::parse("debug,engine=trace");
    cfg.color = false;
    cfg.sink = [](std::string_view l) { lines.emplace_back(l); };
    install(cfg);
    {
        VL_SPAN(s, Level::Trace, "engine::eval", "node.eval", {"node_id", 2});
        EXPECT_TRUE(s.entered());
        VL_TRACE("engine::avalue", "kf", {"frame", 5});
        // Dropped: "server" falls under the debug default, and the enclosing engine span does not
        // change that.
        VL_TRACE("server", "dropped");
    }
    // The span ended with its block, so this line must have no span prefix.
    VL_DEBUG("server", "after");
    ASSERT_EQ(lines.size(), 2u);
    // A search, not an equality check, because a real timestamp comes first.
    EXPECT_NE(lines[0].find("TRACE node.eval{node_id=2}: engine::avalue: kf frame=5\n"), std::string::npos);
    EXPECT_NE(lines[1].find("DEBUG server: after\n"), std::string::npos);
    {
        VL_SPAN(s, Level::Trace, "server", "ignored");
        EXPECT_FALSE(s.entered());
    }
}

}  // namespace
}  // namespace base::log
