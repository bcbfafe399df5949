#pragma once
// Structured logging: levelled events and spans, each with a target (the module path,
// e.g. "engine::avalue") and named fields. Lines go to standard output.
//
//   VL_DEBUG("server::lancher", "build started", {"run_id", id}, {"path", p});
//   VL_SPAN(span, base::log::Level::Trace, "engine::eval", "node.eval", {"node_id", id});
//
// A disabled event or span costs one relaxed atomic load: its fields are never built.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base::log {

enum class Level : uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// `text` with each control character (below U+0020, and U+007F) written as an escape ("\0",
// "\t", "\n", "\r", else "\x1b" style), so that a value cannot cut or forge a log line.
std::string escape_controls(std::string text);

// A named value attached to an event or span, rendered as name=value (control characters
// escaped).
struct Field {
    std::string_view name;
    std::string value;

    template <class T>
    Field(std::string_view n, const T& v) : name(n), value(escape_controls(render(v))) {}

private:
    template <class T>
    static std::string render(const T& v) {
        if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_convertible_v<const T&, std::string_view>) return std::string(std::string_view(v));
        else return fmt::format("{}", v);
    }
};

// The level filter: a default level and per-target levels. A directive for target T also
// covers every target below it ("engine" covers "engine::avalue"); the longest match wins.
struct Filter {
    Level default_level = Level::Debug;
    std::vector<std::pair<std::string, Level>> directives;  // longest target first

    // Parses "level", "target=level", "target" (= trace) directives separated by commas.
    // Returns nothing when any directive is invalid.
    static std::optional<Filter> parse(std::string_view text);
    Level level_for(std::string_view target) const;
    Level most_verbose() const;
};

struct Config {
    Filter filter;
    bool color = true;
    // Receives each complete line (newline included); default writes to standard output.
    std::function<void(std::string_view)> sink;
};

// Installs the process-wide subscriber. Call once, before other threads log.
void install(Config config);
// The start-up set-up: filter from VELLORAN_LOG ("debug" when unset or invalid), colours
// unless NO_COLOR is set to a non-empty value, lines to standard output.
void install_from_env();
// The configuration install_from_env would install, for the given variable values.
Config config_from_env(const char* filter_var, const char* no_color_var);

namespace detail {
extern std::atomic<uint8_t> min_level;  // most verbose level any directive enables
}

// The fast gate: false means no directive can enable this level.
inline bool maybe_enabled(Level level) {
    return static_cast<uint8_t>(level) >= detail::min_level.load(std::memory_order_relaxed);
}
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

// A span encloses the events logged on its thread while it lives. Not movable: it is
// linked into a per-thread stack by address.
class Span {
public:
    Span() = default;  // disabled span
    Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields = {});
    ~Span() {
        if (entered_) leave();
    }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    bool entered() const { return entered_; }
    const std::string& text() const { return text_; }

private:
    void leave();
    std::string text_;  // name{field=value …}
    bool entered_ = false;
};

// Formats one line as the subscriber writes it (exposed for tests).
std::string format_line(std::string_view timestamp, Level level, const std::vector<const Span*>& spans,
                        std::string_view target, std::string_view message, std::initializer_list<Field> fields,
                        bool color);

}  // namespace base::log

#define VL_LOG(level, target, message, ...)                                                       \
    do {                                                                                          \
        if (::base::log::maybe_enabled(level) && ::base::log::enabled(level, target))             \
            ::base::log::emit(level, target, message __VA_OPT__(, {__VA_ARGS__}));                \
    } while (0)
#define VL_TRACE(target, ...) VL_LOG(::base::log::Level::Trace, target, __VA_ARGS__)
#define VL_DEBUG(target, ...) VL_LOG(::base::log::Level::Debug, target, __VA_ARGS__)
#define VL_INFO(target, ...) VL_LOG(::base::log::Level::Info, target, __VA_ARGS__)
#define VL_WARN(target, ...) VL_LOG(::base::log::Level::Warn, target, __VA_ARGS__)
#define VL_ERROR(target, ...) VL_LOG(::base::log::Level::Error, target, __VA_ARGS__)

// Declares a span variable `var` that is entered only when its level is enabled.
#define VL_SPAN(var, level, target, name, ...)                                                    \
    ::base::log::Span var = (::base::log::maybe_enabled(level) && ::base::log::enabled(level, target)) \
                                ? ::base::log::Span(level, target, name __VA_OPT__(, {__VA_ARGS__})) \
                                : ::base::log::Span()
