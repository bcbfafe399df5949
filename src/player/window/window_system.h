#pragma once
// The window shell as the player sees it: monitors, windows with a software frame buffer,
// fullscreen, redraw requests and an event loop that calls one handler. The SDL backend
// (sdl_window_system.h) is the real one; tests drive the player through a fake.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace player::window {

using WindowId = uint32_t;
using Clock = std::chrono::steady_clock;

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

struct Position {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Position&) const = default;
};

// Keys by physical position, whatever the keyboard layout produces.
enum class Key { End, Home, Right, PageDown, Left, PageUp, Escape, F5, N, Other };

// Which step of making a window failed; each has its own error line.
enum class CreateStage { Window, GraphicsContext, Surface };

struct CreateError {
    CreateStage stage = CreateStage::Window;
    std::string message;  // the shell's own text
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Monitor sizes in physical pixels: the primary one (none when the shell names none) and
    // all of them in the shell's order.
    virtual std::optional<Size> primary_monitor() = 0;
    virtual std::vector<Size> monitors() = 0;

    // A visible, decorated, resizable window of `size` inner physical pixels at `position`
    // (placed by the window system when none), with its graphics context and surface. On
    // failure nothing is left open.
    virtual std::variant<WindowId, CreateError> create_window(const std::string& title, Size size,
                                                              std::optional<Position> position) = 0;

    // The window's current inner size in physical pixels.
    virtual Size inner_size(WindowId id) = 0;
    // Resizes the window's surface to `size` and returns its buffer of size.width × size.height
    // words (0x00RRGGBB, rows from the top-left); then present() shows it.
    virtual base::Result<std::span<uint32_t>> buffer(WindowId id, Size size) = 0;
    virtual base::Status present(WindowId id) = 0;

    virtual bool is_fullscreen(WindowId id) = 0;
    // Borderless fullscreen on the monitor the window is on, or back to a window.
    virtual void set_fullscreen(WindowId id, bool fullscreen) = 0;

    // A redraw event for the window will follow on the loop.
    virtual void request_redraw(WindowId id) = 0;
    // Ends the event loop once the current event has been handled.
    virtual void stop() = 0;
};

// How long the loop may sleep after the before-wait call: until the next event, or until an
// instant at the latest.
struct Wait {
    std::optional<Clock::time_point> until;
};

// The player side of the event loop; every call comes on the loop's (main) thread.
class EventHandler {
public:
    virtual ~EventHandler() = default;
    // Windows can be created now.
    virtual void ready(WindowSystem& ws) = 0;
    virtual void close_requested(WindowSystem& ws, WindowId id) = 0;
    // A key went down (also a repeat of a held key).
    virtual void key_pressed(WindowSystem& ws, WindowId id, Key key) = 0;
    virtual void redraw_requested(WindowSystem& ws, WindowId id) = 0;
    // Every pending event has been handled and the loop is about to sleep.
    virtual Wait before_wait(WindowSystem& ws) = 0;
};

}  // namespace player::window
