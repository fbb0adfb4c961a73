// Builds the application context from the program's fixed settings and the few environment switches that
// tests and benchmarks use.
#include "app_context.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "app_icon.hpp"

#ifndef QUILLO_DEV
// Without a compile-time definition this is a production build.
#define QUILLO_DEV 0
#endif
#ifndef QUILLO_DEV_URL
#define QUILLO_DEV_URL "http://127.0.0.1:9002/"
#endif

namespace quillo {

namespace {

// Only the exact value "1" counts; "true", "yes" or an unset variable give false.
bool env_is_one(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string_view(value) == "1";
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// "http://127.0.0.1:9002/" -> "http://127.0.0.1:9002"
std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, url.find_first_of("/?#", scheme_end + 3)));
}

}  // namespace

bool Permissions::allows_window_action(std::string_view name) const {
  return contains(window_actions, name);
}
bool Permissions::allows_command(std::string_view name) const {
  return contains(commands, name);
}

// The development origin is derived from the development URL, which drops its trailing slash.
std::vector<std::string> AppContext::bridge_origins() const {
  if (dev.enabled) return {origin_of(dev.url)};
  return {app_origin};
}

// Throwing before anything is built lets the tests reach this failure path.
AppContext build_app_context() {
  // Lets the tests reach the failure path of the context-creation thread.
  if (env_is_one("QUILLO_TEST_FAIL_CONTEXT")) throw std::runtime_error("échec provoqué pour les tests");

  AppContext ctx;
  ctx.identity = {"quillo-gestion", "0.1.0", "com.quillo.gestion"};
  ctx.app_origin = "app://localhost";
  ctx.dev = {QUILLO_DEV != 0, QUILLO_DEV_URL};

  host::WindowSettings& w = ctx.main_window;
  w.label = std::string(kMainWindow);
  w.title = "Quillo Gestion";
  w.url = ctx.dev.enabled ? ctx.dev.url : ctx.app_origin + "/index.html";
  w.inner_width = 1200;
  w.inner_height = 850;
  // With no system title bar, the page draws its own, which is why the window actions below are
  // granted.
  w.decorations = false;
  w.shadow = true;
  w.resizable = true;
  w.visible = true;
  w.focused = true;
  w.maximized = false;
  w.zoom_hotkeys = false;
  w.drag_drop = true;

  // These names must match the branches in handle_command; any name missing there returns nullopt.
  ctx.permissions.window_actions = {"close", "minimize", "maximize", "toggle_maximize", "start_dragging"};
  ctx.permissions.commands = {std::string(kPrintCommand)};

  const IconPixels& icon = app_icon();
  ctx.default_icon = {kIconSize, kIconSize, icon};
  ctx.assets = &bundle::embedded_assets();

  // Both switches are read once, here, when the context is built.
  ctx.automation = env_is_one("QUILLO_AUTOMATION");
  ctx.report_page_loaded = env_is_one("QUILLO_BENCH");
  return ctx;
}

}  // namespace quillo
