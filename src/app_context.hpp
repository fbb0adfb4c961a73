// The application context: everything fixed about the program (identity, window settings, the page's
// permissions, icon, embedded bundle, development settings), built once at start-up before the host exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "quillo/bundle/asset_table.hpp"

namespace quillo {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayTooltip = "Quillo Gestion";
inline constexpr std::string_view kPrintCommand = "print_pdf";

// What the main window's page may ask of the host through the script bridge; nothing else is granted.
struct Permissions {
  std::vector<std::string> window_actions;  // close, minimize, maximize, toggle_maximize, start_dragging
  std::vector<std::string> commands;        // the program's own commands: print_pdf
  bool allows_window_action(std::string_view name) const;
  bool allows_command(std::string_view name) const;
};

struct DevSettings {
  bool enabled = false;  // development build: pages come from the front-end development server
  std::string url;       // http://127.0.0.1:9002/
};

struct AppContext {
  host::Identity identity;
  host::WindowSettings main_window;
  Permissions permissions;
  host::Icon default_icon;
  const bundle::AssetTable* assets = nullptr;
  DevSettings dev;
  std::string app_origin;           // app://localhost
  bool automation = false;          // QUILLO_AUTOMATION=1: a WebDriver session may drive the window
  bool report_page_loaded = false;  // QUILLO_BENCH=1: one line on standard output once the page has loaded

  // Origins whose pages get the script bridge: the app protocol's, or the development server's.
  std::vector<std::string> bridge_origins() const;
};

// Throws std::exception when the context cannot be built.
AppContext build_app_context();

}  // namespace quillo
