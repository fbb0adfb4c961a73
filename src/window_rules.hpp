// The shell's two event rules: a close request hides the window, a left click on the tray icon brings back
// `main`.
#pragma once

#include "host/host.hpp"

namespace quillo {

// Any window's close request (page, Alt+F4, taskbar) hides it and cancels the close; the page stays alive.
void on_window_event(host::Host& host, host::WindowEvent& event);

// Left button released over the icon: show `main` and give it the focus. Every other tray event is ignored.
void on_tray_event(host::Host& host, const host::TrayEvent& event);

}  // namespace quillo
