#pragma once
// A window shell in memory: monitors as configured, windows with word buffers, and a record of
// what the player asked of it.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "player/window/window_system.h"

namespace player::testing {

using window::CreateError;
using window::Position;
using window::Size;
using window::WindowId;

class FakeWindowSystem final : public window::WindowSystem {
public:
    struct Window {
        std::string title;
        Size size;
        std::optional<Position> position;
        bool fullscreen = false;
        std::vector<uint32_t> pixels;  // the surface, size.width × size.height once drawn
        int presents = 0;
    };

    std::optional<Size> primary;
    std::vector<Size> monitor_list;
    // Makes the next create_window calls fail, one per element, in order.
    std::vector<CreateError> failures;

    std::map<WindowId, Window> windows;
    std::vector<WindowId> redraws;  // requests not yet delivered, in order
    bool stopped = false;

    std::optional<Size> primary_monitor() override { return primary; }
    std::vector<Size> monitors() override { return monitor_list; }

    std::variant<WindowId, CreateError> create_window(const std::string& title, Size size,
                                                      std::optional<Position> position) override {
        if (!failures.empty()) {
            CreateError e = failures.front();
            failures.erase(failures.begin());
            return e;
        }
        WindowId id = next_id_++;
        windows[id] = Window{title, size, position, false, {}, 0};
        return id;
    }
    Size inner_size(WindowId id) override { return windows.at(id).size; }
    base::Result<std::span<uint32_t>> buffer(WindowId id, Size size) override {
        auto& w = windows.at(id);
        w.pixels.assign(size_t(size.width) * size.height, 0xDEADBEEF);
        return std::span<uint32_t>(w.pixels);
    }
    base::Status present(WindowId id) override {
        ++windows.at(id).presents;
        return {};
    }
    bool is_fullscreen(WindowId id) override { return windows.at(id).fullscreen; }
    void set_fullscreen(WindowId id, bool on) override { windows.at(id).fullscreen = on; }
    void request_redraw(WindowId id) override { redraws.push_back(id); }
    void stop() override { stopped = true; }

    // Delivers the pending redraw requests to `handler`, once per window.
    void deliver_redraws(window::EventHandler& handler) {
        std::vector<WindowId> pending;
        pending.swap(redraws);
        std::set<WindowId> seen;
        for (WindowId id : pending)
            if (seen.insert(id).second) handler.redraw_requested(*this, id);
    }

private:
    WindowId next_id_ = 1;
};

}  // namespace player::testing
