// Window and tray rules of the shell, independent of the platform's host backend.
#include "window_rules.hpp"

#include "app_context.hpp"

namespace quillo {

void on_window_event(host::Host& host, host::WindowEvent& event) {
  if (event.kind != host::WindowEvent::Kind::CloseRequested) return;
  host.hide(event.window);
  event.prevent_close = true;
}

void on_tray_event(host::Host& host, const host::TrayEvent& event) {
  // A double click's second release arrives as its own Click/Up, so each left release shows the window.
  if (event.kind != host::TrayEvent::Kind::Click || event.button != host::TrayEvent::Button::Left ||
      event.state != host::TrayEvent::State::Up)
    return;
  if (!host.has_window(kMainWindow)) return;
  host.show(kMainWindow);
  host.focus(kMainWindow);
}

}  // namespace quillo
