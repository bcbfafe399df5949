#include "player/window/sdl_event_loop.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "player/window/x11_title.h"

namespace player::window {

namespace {

int to_int(uint32_t v) { return int(std::min<uint32_t>(v, INT_MAX)); }

Key key_of(SDL_Scancode code) {
    switch (code) {
        case SDL_SCANCODE_END: return Key::End;
        case SDL_SCANCODE_HOME: return Key::Home;
        case SDL_SCANCODE_RIGHT: return Key::Right;
        case SDL_SCANCODE_PAGEDOWN: return Key::PageDown;
        case SDL_SCANCODE_LEFT: return Key::Left;
        case SDL_SCANCODE_PAGEUP: return Key::PageUp;
        case SDL_SCANCODE_ESCAPE: return Key::Escape;
        case SDL_SCANCODE_F5: return Key::F5;
        case SDL_SCANCODE_N: return Key::N;
        default: return Key::Other;
    }
}

// `title` with each byte outside ASCII replaced by '?'.
std::string ascii_stand_in(std::string title) {
    for (char& c : title)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return title;
}

struct SdlWindow {
    SDL_Window* window = nullptr;
    // Our own 0x00RRGGBB surface, used when the window's surface has another pixel layout (or
    // rows with padding); it is blitted onto the window's surface when presented.
    SDL_Surface* staging = nullptr;
    bool staged = false;  // the last buffer() handed out the staging surface
};

class SdlWindowSystem final : public WindowSystem {
public:
    ~SdlWindowSystem() override {
        for (auto& [id, w] : windows_) {
            if (w.staging) SDL_FreeSurface(w.staging);
            SDL_DestroyWindow(w.window);
        }
    }

    std::optional<Size> primary_monitor() override {
        // SDL lists the primary display first.
        std::vector<Size> all = monitors();
        if (all.empty()) return std::nullopt;
        return all.front();
    }

    std::vector<Size> monitors() override {
        std::vector<Size> out;
        for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
            SDL_DisplayMode mode;
            if (SDL_GetDesktopDisplayMode(i, &mode) == 0)
                out.push_back({uint32_t(std::max(mode.w, 0)), uint32_t(std::max(mode.h, 0))});
        }
        return out;
    }

    std::variant<WindowId, CreateError> create_window(const std::string& title, Size size,
                                                      std::optional<Position> position) override {
        const int x = position ? position->x : int(SDL_WINDOWPOS_UNDEFINED);
        const int y = position ? position->y : int(SDL_WINDOWPOS_UNDEFINED);
        // Hidden until its title is right: a window manager must never see SDL's own title. On
        // X11 the title is ours to set (set_x11_utf8_title), and SDL gets it in ASCII: SDL's X11
        // backend loses the memory of a title the process's locale cannot hold.
        const char* driver = SDL_GetCurrentVideoDriver();
        const std::string sdl_title = driver && std::strcmp(driver, "x11") == 0 ? ascii_stand_in(title) : title;
        SDL_Window* window = SDL_CreateWindow(sdl_title.c_str(), x, y, to_int(size.width), to_int(size.height),
                                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
        if (!window) return CreateError{CreateStage::Window, SDL_GetError()};
        // SDL's software frame buffer for the window.
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (!surface) {
            CreateError error{CreateStage::GraphicsContext, SDL_GetError()};
            SDL_DestroyWindow(window);
            return error;
        }
        // After the surface: making it may have replaced the X11 window under the SDL one.
        set_x11_utf8_title(window, title);
        SdlWindow w{window};
        if (!direct(surface, size) && !(w.staging = make_staging(size))) {
            CreateError error{CreateStage::Surface, SDL_GetError()};
            SDL_DestroyWindow(window);
            return error;
        }
        SDL_ShowWindow(window);
        const WindowId id = SDL_GetWindowID(window);
        windows_[id] = w;
        request_redraw(id);  // the first picture
        return id;
    }

    Size inner_size(WindowId id) override {
        SdlWindow* w = find(id);
        if (!w) return {};
        int width = 0, height = 0;
        SDL_GetWindowSizeInPixels(w->window, &width, &height);
        return {uint32_t(std::max(width, 0)), uint32_t(std::max(height, 0))};
    }

    base::Result<std::span<uint32_t>> buffer(WindowId id, Size size) override {
        SdlWindow* w = find(id);
        if (!w) return base::Error("unknown window");
        SDL_Surface* surface = SDL_GetWindowSurface(w->window);  // renewed by SDL after a resize
        if (!surface) return base::Error(SDL_GetError());
        const size_t words = size_t(size.width) * size.height;
        if (direct(surface, size)) {
            w->staged = false;
            return std::span<uint32_t>(static_cast<uint32_t*>(surface->pixels), words);
        }
        if (!w->staging || w->staging->w != to_int(size.width) || w->staging->h != to_int(size.height)) {
            if (w->staging) SDL_FreeSurface(w->staging);
            w->staging = make_staging(size);
            if (!w->staging) return base::Error(SDL_GetError());
        }
        w->staged = true;
        return std::span<uint32_t>(static_cast<uint32_t*>(w->staging->pixels), words);
    }

    base::Status present(WindowId id) override {
        SdlWindow* w = find(id);
        if (!w) return base::Error("unknown window");
        if (w->staged) {
            SDL_Surface* surface = SDL_GetWindowSurface(w->window);
            if (!surface || SDL_BlitSurface(w->staging, nullptr, surface, nullptr) != 0)
                return base::Error(SDL_GetError());
        }
        if (SDL_UpdateWindowSurface(w->window) != 0) return base::Error(SDL_GetError());
        return {};
    }

    bool is_fullscreen(WindowId id) override {
        SdlWindow* w = find(id);
        return w && (SDL_GetWindowFlags(w->window) & SDL_WINDOW_FULLSCREEN) != 0;
    }

    void set_fullscreen(WindowId id, bool fullscreen) override {
        if (SdlWindow* w = find(id))
            (void)SDL_SetWindowFullscreen(w->window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }

    void request_redraw(WindowId id) override {
        if (std::find(redraws_.begin(), redraws_.end(), id) == redraws_.end()) redraws_.push_back(id);
    }

    void stop() override { stopped_ = true; }

    bool stopped() const { return stopped_; }
    bool has_redraws() const { return !redraws_.empty(); }

    void dispatch(const SDL_Event& e, EventHandler& handler) {
        switch (e.type) {
            case SDL_QUIT:
                handler.close_requested(*this, 0);
                break;
            case SDL_KEYDOWN:  // repeats of a held key included
                handler.key_pressed(*this, e.key.windowID, key_of(e.key.keysym.scancode));
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                    handler.close_requested(*this, e.window.windowID);
                else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                         e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    request_redraw(e.window.windowID);
                break;
            default:
                break;
        }
    }

    void deliver_redraws(EventHandler& handler) {
        std::vector<WindowId> pending;
        pending.swap(redraws_);
        for (WindowId id : pending) {
            if (stopped_) return;
            handler.redraw_requested(*this, id);
        }
    }

private:
    SdlWindow* find(WindowId id) {
        auto it = windows_.find(id);
        return it == windows_.end() ? nullptr : &it->second;
    }
    // Whether the player may write straight into the window's surface.
    static bool direct(const SDL_Surface* surface, Size size) {
        return surface->format->format == SDL_PIXELFORMAT_RGB888 && surface->w == to_int(size.width) &&
               surface->h == to_int(size.height) && surface->pitch == surface->w * 4 && !SDL_MUSTLOCK(surface);
    }
    static SDL_Surface* make_staging(Size size) {
        return SDL_CreateRGBSurfaceWithFormat(0, to_int(size.width), to_int(size.height), 32, SDL_PIXELFORMAT_RGB888);
    }

    std::map<WindowId, SdlWindow> windows_;
    std::vector<WindowId> redraws_;  // windows to redraw once the queued events are handled
    bool stopped_ = false;
};

// Sleeps until the next event or `until`. SDL waits in whole milliseconds, so the last
// millisecond is slept precisely without watching events.
void wait_for_event(SdlWindowSystem& ws, EventHandler& handler, std::optional<Clock::time_point> until) {
    SDL_Event e;
    if (!until) {
        if (SDL_WaitEvent(&e)) ws.dispatch(e, handler);
        return;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now());
    if (remaining.count() >= 2) {
        if (SDL_WaitEventTimeout(&e, int(std::min<int64_t>(remaining.count() - 1, INT_MAX)))) ws.dispatch(e, handler);
    } else {
        std::this_thread::sleep_until(*until);
    }
}

// Wakes the event loop when an interrupt arrives (base::catch_interrupts): SDL sleeps on its own
// descriptors only, so a thread waits on the interrupt's and pushes an event. Nothing runs
// while interrupts are not caught.
class InterruptWaker {
public:
    InterruptWaker() {
        if (base::interrupt_fd() < 0 || ::pipe2(quit_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] {
            pollfd fds[2] = {{base::interrupt_fd(), POLLIN, 0}, {quit_[0], POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
            if (fds[0].revents & POLLIN) {
                SDL_Event e{};
                e.type = SDL_USEREVENT;
                (void)SDL_PushEvent(&e);
            }
        });
    }
    ~InterruptWaker() {
        if (thread_.joinable()) {
            const char byte = 0;
            (void)!::write(quit_[1], &byte, 1);
            thread_.join();
        }
        for (int fd : quit_)
            if (fd >= 0) ::close(fd);
    }
    InterruptWaker(const InterruptWaker&) = delete;
    InterruptWaker& operator=(const InterruptWaker&) = delete;

private:
    int quit_[2] = {-1, -1};  // written once to end the thread
    std::thread thread_;
};

bool interrupted() { return base::interrupt_signal() != 0; }

}  // namespace

base::Status run_sdl_event_loop(EventHandler& handler) {
    // A fullscreen window on the projector must stay up while the presenter window has focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // Interrupts are the process's own business (base::catch_interrupts), not a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The player draws in software, so the window system's own frame buffer takes its pixels.
    // A GL texture in between would gain nothing and load the GL driver, which keeps memory past
    // its unloading (a leak report at every exit of the sanitizer build).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only a real display will do: without one SDL would fall back to its offscreen driver and
    // play to no one. Its offscreen and dummy drivers serve only when SDL_VIDEODRIVER names them.
    const char* named = std::getenv("SDL_VIDEODRIVER");
    const bool any_display = named == nullptr || *named == '\0';
    if (any_display) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return base::Error(any_display ? "no X11 or Wayland display available" : SDL_GetError());
    bool stopped_by_interrupt = false;
    {
        SdlWindowSystem ws;
        InterruptWaker waker;
        handler.ready(ws);
        while (!ws.stopped()) {
            if (interrupted()) {
                stopped_by_interrupt = true;
                break;
            }
            SDL_Event e;
            while (!ws.stopped() && SDL_PollEvent(&e)) ws.dispatch(e, handler);
            ws.deliver_redraws(handler);
            if (ws.stopped() || interrupted()) continue;
            Wait wait = handler.before_wait(ws);
            if (ws.stopped() || ws.has_redraws()) continue;
            wait_for_event(ws, handler, wait.until);
        }
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (any_display) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    // With no subsystem left in use, SDL itself ends too: it releases what it holds beyond the
    // video subsystem (its D-Bus connection, hints, thread-local state), so the process ends
    // as clean as it began. A caller that still holds a subsystem keeps SDL as it is.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    if (stopped_by_interrupt) return base::Error("interrupted");
    return {};
}

}  // namespace player::window
