/*
 * Sets a window's title directly through Xlib as UTF-8, in both _NET_WM_NAME and the older
 * WM_NAME, and does nothing when SDL's window is not an X11 one.
 */
#include "player/window/x11_title.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>

namespace player::window {

void set_x11_utf8_title(SDL_Window* window, const std::string& title) {
    SDL_SysWMinfo info;
    // SDL checks this version, so it must be set before the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    const ::Window xwindow = info.info.x11.window;
    const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
    const int length = title.size() > INT_MAX ? INT_MAX : int(title.size());
    for (Atom property : {net_wm_name, Atom(XA_WM_NAME)})
        XChangeProperty(display, xwindow, property, utf8_string, 8, PropModeReplace, bytes, length);
    // Xlib queues requests; this sends them now.
    XFlush(display);
}

}  // namespace player::window
