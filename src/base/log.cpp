/*
 * Turns log events and spans into text lines and hands them to one sink for the whole process.
 * install() publishes the configuration and then sets the atomic gate that the logging macros test
 * first; what passes the gate is checked again per target by enabled(). emit() joins the time, the
 * thread's open spans, the target, message and fields into one line and writes it under a mutex.
 * Spans sit on a per-thread stack from construction to destruction, so reading them takes no lock.
 * The subscriber pointer is a plain one, so install() must come before other threads log.
 */
#include "base/log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>

#include "base/thread_slot.h"
#include "base/trim.h"

namespace base::log {

namespace detail {
// Off is the highest value, so until install() stores a lower one maybe_enabled() turns down every
// level from Trace to Error.
std::atomic<uint8_t> min_level{static_cast<uint8_t>(Level::Off)};
}

namespace {

struct Subscriber {
    Config config;
    // Guards only the sink call; config is read without it and so must not change once installed.
    std::mutex write_mutex;  // one line at a time on the sink
};

// Set once by install(); read without a lock afterwards.
Subscriber* g_subscriber = nullptr;

// The calling thread's open spans, innermost last.
base::ThreadSlot<std::vector<const Span*>>& open_spans() {
    static base::ThreadSlot<std::vector<const Span*>> spans;
    return spans;
}

std::optional<Level> parse_level(std::string_view s) {
    static constexpr std::pair<std::string_view, Level> names[] = {
        {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
        {"warn", Level::Warn},   {"error", Level::Error}, {"off", Level::Off}};
    for (auto& [name, level] : names) {
        // Or-ing 0x20 folds ASCII capitals to lower case, so "WARN" and "Warn" both match "warn";
        // the sizes are compared first because std::equal reads as many characters of the name as
        // s has.
        if (s.size() == name.size() &&
            std::equal(s.begin(), s.end(), name.begin(), [](char a, char b) { return (a | 0x20) == b; }))
            return level;
    }
    return std::nullopt;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-')) return false;
    return true;
}

bool target_matches(std::string_view directive, std::string_view target) {
    if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
    // A longer target must go on with "::", so "engine" covers "engine::avalue" but not "engines",
    // where the two characters looked for are just "s".
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

constexpr std::string_view level_name(Level l) {
    switch (l) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        // Four-letter names get a leading space so that every level fills five columns.
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
        case Level::Off: break;
    }
    return "  OFF";
}

constexpr std::string_view level_color(Level l) {
    switch (l) {
        case Level::Trace: return "\x1b[35m";
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        case Level::Error: return "\x1b[31m";
        case Level::Off: break;
    }
    return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

std::string now_rfc3339() {
    auto now = std::chrono::system_clock::now();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(us / 1000000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, us % 1000000);
}

void write_stdout(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed per line, since text left in the stdio buffer would be lost if the process ended
    // through std::_Exit.
    std::fflush(stdout);
}

}  // namespace

std::string escape_controls(std::string text) {
    // The cast keeps bytes from 0x80 up out of the control range where char is signed, so UTF-8
    // text passes unchanged.
    auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    if (std::none_of(text.begin(), text.end(), is_control)) return text;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (!is_control(c)) {
            out += c;
            continue;
        }
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    // Targets that no directive covers stay silent unless a bare level is given: "engine=debug"
    // alone logs nothing from "server", while "info,engine=debug" logs it from Info up.
    f.default_level = Level::Off;
    bool any_default = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view d = base::trim_ascii_white_space(text.substr(pos, comma - pos));
        // For the last piece comma equals the text's size, so pos ends one past it and the loop
        // stops; empty text still makes one pass.
        pos = comma + 1;
        if (d.empty()) continue;
        size_t eq = d.find('=');
        if (eq == std::string_view::npos) {
            // Level names are tried before targets, so a bare "info" is never taken as a target;
            // of several bare levels the last one stands.
            if (auto l = parse_level(d)) {
                f.default_level = *l;
                any_default = true;
            } else if (valid_target(d)) {
                f.directives.emplace_back(std::string(d), Level::Trace);
            } else {
                return std::nullopt;
            }
        } else {
            std::string_view target = base::trim_ascii_white_space(d.substr(0, eq));
            auto l = parse_level(base::trim_ascii_white_space(d.substr(eq + 1)));
            if (!l || !valid_target(target)) return std::nullopt;
            f.directives.emplace_back(std::string(target), *l);
        }
    }
    // Text of only blanks and commas counts as no filter, which lets config_from_env() fall back
    // to "debug" instead of silencing everything.
    if (!any_default && f.directives.empty()) return std::nullopt;
    // Later directives for one target win; longest targets are matched first.
    std::stable_sort(f.directives.begin(), f.directives.end(),
                     [](auto& a, auto& b) { return a.first.size() > b.first.size(); });
    return f;
}

Level Filter::level_for(std::string_view target) const {
    const std::pair<std::string, Level>* best = nullptr;
    for (auto& d : directives) {
        // Directives are sorted longest first, so once one has matched, a shorter one cannot beat
        // it.
        if (best && d.first.size() < best->first.size()) break;
        if (target_matches(d.first, target)) best = &d;  // same length: the later one wins
    }
    return best ? best->second : default_level;
}

Level Filter::most_verbose() const {
    Level m = default_level;
    // Lower values are more verbose, so the minimum is the loosest level: "warn,engine=trace"
    // opens the gate to Trace, and enabled() then turns down Trace events from other targets.
    for (auto& d : directives) m = std::min(m, d.second);
    return m;
}

Config config_from_env(const char* filter_var, const char* no_color_var) {
    Config c;
    std::optional<Filter> f = filter_var ? Filter::parse(filter_var) : std::nullopt;
    // The fallback literal is a valid level, so the optional dereferenced here always holds a
    // filter.
    c.filter = f ? *f : *Filter::parse("debug");
    c.color = !(no_color_var && *no_color_var);
    return c;
}

void install(Config config) {
    if (!config.sink) config.sink = write_stdout;
    auto* s = new Subscriber{std::move(config), {}};  // lives for the whole process
    g_subscriber = s;
    detail::min_level.store(static_cast<uint8_t>(s->config.filter.most_verbose()), std::memory_order_relaxed);
}

void install_from_env() { install(config_from_env(std::getenv("VELLORAN_LOG"), std::getenv("NO_COLOR"))); }

bool enabled(Level level, std::string_view target) {
    const Subscriber* s = g_subscriber;
    // Off is refused first because it would pass the comparison below against any filter level.
    if (!s || level == Level::Off) return false;
    return level >= s->config.filter.level_for(target);
}

// With colour off, an Info event in one span reads, after the timestamp, " INFO
// node.eval{node_id=7}: engine::eval: done ms=3". Spans come outermost first, each closed by a
// colon.
std::string format_line(std::string_view timestamp, Level level, const std::vector<const Span*>& spans,
                        std::string_view target, std::string_view message, std::initializer_list<Field> fields,
                        bool color) {
    fmt::memory_buffer out;
    auto put = [&](std::string_view s) { out.append(s.data(), s.data() + s.size()); };
    if (color) put(kDim);
    put(timestamp);
    if (color) put(kReset);
    put(" ");
    if (color) put(level_color(level));
    put(level_name(level));
    if (color) put(kReset);
    put(" ");
    for (const Span* sp : spans) {
        const std::string& t = sp->text();
        size_t brace = t.find('{');
        if (color) {
            put(kBold);
            // Only the span's name is bold; without fields there is no brace, and substr up to
            // npos takes the whole text.
            put(std::string_view(t).substr(0, brace));
            put(kReset);
            if (brace != std::string::npos) put(std::string_view(t).substr(brace));
        } else {
            put(t);
        }
        put(":");
    }
    if (!spans.empty()) put(" ");
    if (color) put(kDim);
    put(target);
    put(":");
    if (color) put(kReset);
    put(" ");
    put(message);
    for (const Field& f : fields) {
        put(" ");
        put(f.name);
        put("=");
        put(f.value);
    }
    put("\n");
    return fmt::to_string(out);
}

// Does not check the level itself; the macros do that before calling.
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    Subscriber* s = g_subscriber;
    if (!s) return;
    static const std::vector<const Span*> kNoSpans;
    const std::vector<const Span*>* spans = open_spans().find();
    std::string line =
        format_line(now_rfc3339(), level, spans ? *spans : kNoSpans, target, message, fields, s->config.color);
    // The line is already formatted, so threads queue only for the write. The sink must not log,
    // as that would lock this mutex again on the same thread.
    std::lock_guard lock(s->write_mutex);
    s->config.sink(line);
}

// Level and target go unused because VL_SPAN has already tested them. The text is built once, as
// "name{a=1 b=2}", and reused by each event inside the span.
Span::Span(Level, std::string_view, std::string_view name, std::initializer_list<Field> fields) : entered_(true) {
    text_.assign(name);
    if (fields.size()) {
        text_ += '{';
        bool first = true;
        for (const Field& f : fields) {
            if (!first) text_ += ' ';
            first = false;
            text_.append(f.name);
            text_ += '=';
            text_ += f.value;
        }
        text_ += '}';
    }
    // Stores the object's own address, which therefore has to stay valid until leave() pops it.
    open_spans().get().push_back(this);
}

// Spans nest by scope, so a span that leaves is the innermost.
void Span::leave() { open_spans().find()->pop_back(); }

}  // namespace base::log
