#pragma once
// Window titles in UTF-8 on X11, whatever the process's locale.

#include <string>

struct SDL_Window;

namespace player::window {

// Sets `title` (UTF-8) as the window's _NET_WM_NAME and WM_NAME, both of type UTF8_STRING, when
// the window is an X11 one; does nothing otherwise. SDL converts WM_NAME to the locale's
// character set, which in the C locale mangles every non-ASCII character, and then leaves
// _NET_WM_NAME unset.
void set_x11_utf8_title(SDL_Window* window, const std::string& title);

}  // namespace player::window
