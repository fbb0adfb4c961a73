// The web-view host: a native window holding a web view, an in-memory app protocol, a script bridge and a
// tray icon, behind one interface. Each platform has its own backend file (gtk_webkit.cpp on Linux); the
// shell's rules in src/ use only what is declared here, so a new backend fits beside the existing one without
// touching them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillo::host {

// What the application calls itself. The identifier names the per-user data folders.
struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// Straight (non-premultiplied) RGBA rows, top to bottom, no padding.
struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct WindowSettings {
  std::string label;
  std::string title;
  std::string url;  // start page
  int inner_width = 800;
  int inner_height = 600;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool maximized = false;
  bool zoom_hotkeys = false;  // keyboard and Ctrl+wheel zoom of the page
  bool drag_drop = true;      // files dropped on the window are handled by the host, never navigated to
};

// Answer of the app protocol to one request of the page.
// The body is handed to the web view without a copy: `body` points into memory that `body_owner` keeps alive.
struct SchemeResponse {
  int status = 200;
  std::string_view body;
  std::shared_ptr<const void> body_owner;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included

  void set_body(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    body = *owned;
    body_owner = std::move(owned);
  }
};

// Receives the request target: path, query and fragment as the page wrote them ("/clients/?tab=2").
using SchemeHandler = std::function<SchemeResponse(std::string_view target)>;

// One page-to-native command. `window` is the label of the window whose page sent it.
struct CommandCall {
  std::string window;
  std::string name;
  nlohmann::json args;
};

// The page's promise resolves with `Resolve::value` or is rejected with the plain text of `Reject::error`.
struct Resolve {
  nlohmann::json value;
};
struct Reject {
  std::string error;
};
using CommandReply = std::variant<Resolve, Reject>;

class Host;

// Returns nullopt to decline a command it does not know; the host then rejects the call with
// "Command " + name + " not found".
using CommandHandler = std::function<std::optional<CommandReply>(Host&, const CommandCall&)>;

struct WindowEvent {
  enum class Kind { CloseRequested };
  Kind kind;
  std::string window;
  bool prevent_close = false;  // set by the rule to cancel the close
};
using WindowEventRule = std::function<void(Host&, WindowEvent&)>;

struct TrayEvent {
  enum class Kind { Click, DoubleClick };
  enum class Button { Left, Right, Middle, Other };
  enum class State { Down, Up };
  Kind kind;
  Button button;
  State state;  // Up only when the button came up over the icon
};
using TrayEventRule = std::function<void(Host&, const TrayEvent&)>;

struct TraySettings {
  Icon icon;
  std::string tooltip;
  TrayEventRule rule;  // the tray has no menu
};

struct HostConfig {
  Identity identity;
  Icon default_icon;           // every window's icon
  std::string scheme = "app";  // the app protocol: <scheme>://localhost/
  SchemeHandler scheme_handler;
  std::vector<std::string> bridge_origins;  // only pages of these origins get the script bridge
  CommandHandler command_handler;
  WindowEventRule window_event_rule;
  bool automation = false;          // let a WebDriver session drive the windows
  bool report_page_loaded = false;  // print one line on standard output when the first page has loaded
};

class Host {
 public:
  // Opens the display and prepares the web-view machinery. Returns nullptr and sets `error` on failure.
  static std::unique_ptr<Host> create(HostConfig config, std::string& error);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Creates a window from its settings; it starts loading its page at once. False and `error` on failure.
  bool create_window(const WindowSettings& settings, std::string& error);
  bool has_window(std::string_view label) const;

  // Each returns false when no window has that label.
  bool show(std::string_view label);
  bool hide(std::string_view label);
  bool focus(std::string_view label);
  bool request_close(std::string_view label);  // goes through the window-event rule like any close request
  bool minimize(std::string_view label);
  bool maximize(std::string_view label);
  bool toggle_maximize(std::string_view label);
  bool start_dragging(
      std::string_view label);  // moves the window with the pointer until its button is released

  bool create_tray(const TraySettings& settings, std::string& error);

  // Runs the event loop until quit() or SIGTERM/SIGINT.
  void run();
  void quit();

  struct Impl;

 private:
  explicit Host(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillo::host
