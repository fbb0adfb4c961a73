// Linux backend of the web-view host: GTK 3 windows holding WebKitGTK 4.1 web views, the app protocol as a
// WebKit URI scheme, the script bridge as a script-message handler with reply, and a GtkStatusIcon tray icon.
#include "host/host.hpp"

#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace quillo::host {

namespace {

// Name under which the injected bridge posts to the native side.
constexpr const char* kBridgeHandler = "quillo";

// Installed at document start in the top frame of pages of a trusted origin. The reply is always a JSON text
// {"ok":true,"value":...} or {"ok":false,"error":"..."}, so that rejection carries exactly the plain error
// string.
constexpr const char* kBridgeScript = R"js((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.quillo;
  if (!handler || window.__QUILLO_HOST__) return;
  var post = handler.postMessage.bind(handler);
  var host = Object.freeze({
    invoke: function (command, args) {
      var message;
      try {
        message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        return Promise.reject(String(error));
      }
      return post(message).then(function (reply) {
        var answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      });
    },
  });
  Object.defineProperty(window, "__QUILLO_HOST__", { value: host, enumerable: false, configurable: false, writable: false });
})();)js";

// "scheme://host[:port]" of an absolute URI, lower-cased; empty when the URI has no authority.
std::string origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  // With no '/', '?' or '#' after the authority, this is npos and substr keeps the rest of the
  // URI, port included.
  const auto authority_end = uri.find_first_of("/?#", scheme_end + 3);
  std::string origin(uri.substr(0, authority_end));
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<gchar>(c))); });
  return origin;
}

// Each Window is owned by Host::Impl::windows, and its address is the user data of every signal
// connected for it, so removing it from that vector must also cut those signals.
struct Window {
  Host::Impl* host = nullptr;
  std::string label;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    // No late signal may reach this object once it is gone. The view is still ours to touch: we hold a
    // reference to it, so a destroyed window leaves it disposed but not yet freed.
    if (view) {
      g_signal_handlers_disconnect_by_data(view, this);
      g_object_unref(view);
    }
    if (content) {
      g_signal_handlers_disconnect_by_data(content, this);
      g_object_unref(content);
    }
  }
};

}  // namespace

// Every callback gets this object or a Window pointing back to it. `self` lets those callbacks
// hand the public Host to the configured rules.
struct Host::Impl {
  Host* self = nullptr;
  HostConfig config;
  WebKitWebsiteDataManager* data_manager = nullptr;
  WebKitWebContext* context = nullptr;
  GdkPixbuf* icon = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
  GtkStatusIcon* tray = nullptr;
  TrayEventRule tray_rule;
  bool page_loaded_reported = false;
  bool running = false;
  guint signal_sources[2] = {0, 0};

  ~Impl();
  // Labels are unique because create_window refuses a duplicate, so the first match is the only
  // one.
  Window* find(std::string_view label) const {
    for (const auto& w : windows)
      if (w->label == label) return w.get();
    return nullptr;
  }
  // A URI is trusted only when its whole origin, port included, is listed in bridge_origins; a URI
  // without an authority never is.
  bool trusted(std::string_view uri) const {
    const std::string origin = origin_of(uri);
    return !origin.empty() && std::find(config.bridge_origins.begin(), config.bridge_origins.end(), origin) !=
                                  config.bridge_origins.end();
  }
};

namespace {

GdkPixbuf* pixbuf_from(const Icon& icon) {
  // Example: a 16×16 icon needs exactly 16 × 16 × 4 = 1024 bytes, and each row is width × 4 bytes
  // with no padding.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
    return nullptr;
  // The pixels live in static storage for the whole process, so the pixbuf may point at them.
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                  icon.width * 4, nullptr, nullptr);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Host::Impl*>(data);
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin = origin_of(uri);
  // Only "<scheme>://localhost" is served. Any other host, or an explicit port, gets a not-found
  // error.
  if (origin != impl->config.scheme + "://localhost") {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "origine inconnue");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string_view target = uri.substr(origin.size());
  if (target.empty() || target.front() != '/') target = "/";
  SchemeResponse answer = impl->config.scheme_handler(target);

  // The bytes stay where the handler put them; the GBytes holds a reference to their owner until WebKit is
  // done.
  const gsize size = answer.body.size();
  // A heap copy of the shared owner rides along as the GBytes user data and is deleted by the free
  // function, so the body stays alive for as long as WebKit reads it.
  GBytes* bytes = g_bytes_new_with_free_func(
      answer.body.data(), size,
      [](gpointer owner) { delete static_cast<std::shared_ptr<const void>*>(owner); },
      new std::shared_ptr<const void>(std::move(answer.body_owner)));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The memory stream holds its own reference to the bytes, so this function's reference can go.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Content-Type is also given to the response on its own, and the header name is matched
    // without regard to case.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The answer goes back as JSON text, which the injected bridge script parses and then resolves or
// rejects on.
void reply_with(WebKitScriptMessageReply* reply, JSCContext* js, const nlohmann::json& answer) {
  const std::string text = answer.dump();
  JSCValue* value = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<Window*>(data);
  Host::Impl* impl = window->host;
  JSCContext* js = jsc_value_get_context(message);
  auto reject = [&](const std::string& error) { reply_with(reply, js, {{"ok", false}, {"error", error}}); };

  // The bridge belongs to our own page only: a page of any other origin shown in this view gets nothing.
  const char* page_uri = webkit_web_view_get_uri(window->view);
  // The origin is checked before the message is parsed. A view that has no URI yet is refused like
  // a foreign page.
  if (!page_uri || !impl->trusted(page_uri)) {
    reject("Origine non autorisée");
    return TRUE;
  }
  CommandCall call;
  call.window = window->label;
  try {
    if (!jsc_value_is_string(message)) throw std::runtime_error("not a string");
    gchar* text = jsc_value_to_string(message);
    nlohmann::json parsed = nlohmann::json::parse(text);
    g_free(text);
    call.name = parsed.at("command").get<std::string>();
    // A message without "args" calls the command with an empty object.
    call.args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();
  } catch (const std::exception&) {
    reject("Message de commande invalide");
    return TRUE;
  }

  std::optional<CommandReply> answer;
  // With no command handler, every call ends as "not found".
  if (impl->config.command_handler) answer = impl->config.command_handler(*impl->self, call);
  if (!answer) {
    reject("Command " + call.name + " not found");
  } else if (const auto* ok = std::get_if<Resolve>(&*answer)) {
    reply_with(reply, js, {{"ok", true}, {"value", ok->value}});
  } else {
    reject(std::get<Reject>(*answer).error);
  }
  // TRUE tells WebKit that a reply has been given on every path above.
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  Host::Impl* impl = window->host;
  // prevent_close starts false, so without a rule, or when the rule leaves it alone, the window
  // closes.
  WindowEvent event{WindowEvent::Kind::CloseRequested, window->label, false};
  if (impl->config.window_event_rule) impl->config.window_event_rule(*impl->self, event);
  return event.prevent_close ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  Host::Impl* impl = window->host;
  // Erasing destroys the Window, which disconnects its view signals and drops the view reference.
  // `window` must not be used after this line.
  std::erase_if(impl->windows, [&](const auto& w) { return w.get() == window; });
  // The loop ends when the last window is destroyed, but only while run() is inside gtk_main.
  if (impl->windows.empty() && impl->running) gtk_main_quit();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  Host::Impl* impl = window->host;
  // The flag lives in Impl, so only the first finished load across all windows prints the line,
  // once per host.
  if (event != WEBKIT_LOAD_FINISHED || !impl->config.report_page_loaded || impl->page_loaded_reported) return;
  impl->page_loaded_reported = true;
  std::fputs("quillo: page-loaded\n", stdout);
  std::fflush(stdout);
}

// Top-level navigation stays on the trusted origins: a dropped file or a stray link never replaces our page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Requests for a new window, such as a target=_blank link or window.open, are always dropped.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as responses, keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // about: URIs such as about:blank are allowed; every other untrusted navigation is ignored.
  if (uri && (window->host->trusted(uri) || g_str_has_prefix(uri, "about:"))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Zoom shortcuts are off: whatever changes the page's zoom (Ctrl+wheel, a pinch, a key binding of the
// engine), it goes back to 100 %.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  // Setting the level fires this handler again, but the level is then 1.0, so it stops there.
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Host::Impl*>(data);
  // The session drives the first window's view. With no window, nullptr is returned.
  return impl->windows.empty() ? nullptr : impl->windows.front()->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Host::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->config.identity.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Fields that are not parsed stay 0: "1.4" gives 1.4.0, and a text that is not a version gives
  // 0.0.0.
  std::sscanf(impl->config.identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), impl);
}

gboolean on_quit_signal(gpointer data) {
  static_cast<Host::Impl*>(data)->self->quit();
  // The source is kept, so every later SIGTERM or SIGINT also asks to quit; ~Impl removes both
  // sources.
  return G_SOURCE_CONTINUE;
}

// GtkStatusIcon is deprecated in GTK 3 but remains its only tray icon that speaks the XEmbed system tray.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

TrayEvent::Button button_of(guint button) {
  // GDK numbers the primary, middle and secondary buttons 1, 2 and 3.
  switch (button) {
    case 1:
      return TrayEvent::Button::Left;
    case 2:
      return TrayEvent::Button::Middle;
    case 3:
      return TrayEvent::Button::Right;
    default:
      return TrayEvent::Button::Other;
  }
}

gboolean on_tray_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<Host::Impl*>(data);
  // A triple click is swallowed here, and nothing is reported for it.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS) return TRUE;
  // In a double click GDK first sends a plain press for each click, so the rule sees two Click
  // Down events before the DoubleClick.
  const auto kind = event->type == GDK_2BUTTON_PRESS ? TrayEvent::Kind::DoubleClick : TrayEvent::Kind::Click;
  if (impl->tray_rule) impl->tray_rule(*impl->self, {kind, button_of(event->button), TrayEvent::State::Down});
  return TRUE;  // no default handling: the icon has no menu and no activate action
}

gboolean on_tray_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<Host::Impl*>(data);
  // The pointer grab sends the release here even when the button came up elsewhere; that is no click.
  GdkRectangle area{};
  // With no known geometry the release cannot be placed, so it is not reported.
  if (!gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) return TRUE;
  const double x = event->x_root, y = event->y_root;
  // The area is half-open. Example: with x = 100 and width 24, a release at x_root 124 is outside.
  if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height) return TRUE;
  if (impl->tray_rule)
    impl->tray_rule(*impl->self, {TrayEvent::Kind::Click, button_of(event->button), TrayEvent::State::Up});
  return TRUE;
}

void destroy_tray(GtkStatusIcon* tray) {
  // The icon is hidden before the reference is dropped, so it leaves the tray even if something
  // else still holds the object.
  gtk_status_icon_set_visible(tray, FALSE);
  g_object_unref(tray);
}

GtkStatusIcon* new_tray(GdkPixbuf* image, const std::string& tooltip, const std::string& title) {
  // A null return from GTK here reaches create_tray as its creation error.
  GtkStatusIcon* tray = gtk_status_icon_new_from_pixbuf(image);
  if (!tray) return nullptr;
  gtk_status_icon_set_tooltip_text(tray, tooltip.c_str());
  gtk_status_icon_set_title(tray, title.c_str());
  gtk_status_icon_set_visible(tray, TRUE);
  return tray;
}

#pragma GCC diagnostic pop

}  // namespace

Host::Impl::~Impl() {
  // The signal sources go first, so no quit request reaches the host while it is being torn down.
  for (guint source : signal_sources)
    if (source) g_source_remove(source);
  if (tray) destroy_tray(tray);
  while (!windows.empty()) {
    // The Window leaves the vector before its widget is destroyed, and its handlers are
    // disconnected, so on_destroy never runs for it here. The unique_ptr frees it at the end of
    // the iteration, after the widget.
    std::unique_ptr<Window> w = std::move(windows.back());
    windows.pop_back();
    g_signal_handlers_disconnect_by_data(w->widget, w.get());
    gtk_widget_destroy(w->widget);
  }
  // The context and its data manager are released only after every view that uses them is gone.
  if (context) g_object_unref(context);
  if (data_manager) g_object_unref(data_manager);
  if (icon) g_object_unref(icon);
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // The callbacks reach the public object through this pointer, so it is set before the host is
  // handed out.
  impl_->self = this;
}
Host::~Host() = default;

std::unique_ptr<Host> Host::create(HostConfig config, std::string& error) {
  // The names are set before GTK opens the display.
  g_set_prgname(config.identity.identifier.c_str());
  g_set_application_name(config.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    // On every failure below, the partly built Impl is freed by its destructor, which skips the
    // members that were never set.
    error = "impossible d'ouvrir l'affichage";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  const HostConfig& cfg = impl->config;

  impl->icon = pixbuf_from(cfg.default_icon);
  if (!impl->icon) {
    error = "icône par défaut invalide";
    return nullptr;
  }
  // Every window, including those without their own icon, uses this pixbuf by default.
  gtk_window_set_default_icon(impl->icon);

  // Persistent web data (IndexedDB, local storage, caches) in folders named after the identifier.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), cfg.identity.identifier.c_str(), nullptr);
  // Web data goes under "<user data dir>/<identifier>" and caches under "<user cache
  // dir>/<identifier>".
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), cfg.identity.identifier.c_str(), nullptr);
  impl->data_manager = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                       "base-cache-directory", cache_dir, nullptr);
  // Cookies are kept in an SQLite file inside the data folder, so they persist across runs.
  gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(impl->data_manager), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(data_dir);
  g_free(cache_dir);

  impl->context = webkit_web_context_new_with_website_data_manager(impl->data_manager);
  // All windows share this context, so each one is served by on_scheme_request with this Impl.
  webkit_web_context_register_uri_scheme(impl->context, cfg.scheme.c_str(), on_scheme_request, impl.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  // The app protocol is registered as secure and CORS-enabled, so its pages count as a secure
  // context and may make cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, cfg.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, cfg.scheme.c_str());
  if (cfg.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started), impl.get());
  }

  // GLib delivers these signals on the main loop, so on_quit_signal runs as an ordinary callback
  // and may call quit().
  impl->signal_sources[0] = g_unix_signal_add(SIGTERM, on_quit_signal, impl.get());
  impl->signal_sources[1] = g_unix_signal_add(SIGINT, on_quit_signal, impl.get());
  return std::unique_ptr<Host>(new Host(std::move(impl)));
}

bool Host::create_window(const WindowSettings& settings, std::string& error) {
  // Labels identify windows in every other method and in CommandCall, so a second window with the
  // same label is refused.
  if (impl_->find(settings.label)) {
    error = "une fenêtre « " + settings.label + " » existe déjà";
    return false;
  }
  auto window = std::make_unique<Window>();
  window->host = impl_.get();
  window->label = settings.label;

  // Each window gets its own content manager, so the script-message callback can carry that window
  // as its data.
  window->content = webkit_user_content_manager_new();
  // WebKit's URL patterns take no port; the bridge's own origin check, port included, stays the gate.
  std::vector<std::string> patterns;
  for (const auto& origin : impl_->config.bridge_origins) {
    const auto host_start = origin.find("://") + 3;
    const auto port = origin.find(':', host_start);
    patterns.push_back(origin.substr(0, port) + "/*");
  }
  std::vector<const gchar*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  // WebKit reads the allow list up to a null entry.
  allow.push_back(nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(window->content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content, kBridgeHandler,
                                                                         nullptr);
  // The "::quillo" detail matches kBridgeHandler, so only that handler's messages arrive here.
  g_signal_connect(window->content, "script-message-with-reply-received::quillo",
                   G_CALLBACK(on_script_message), window.get());

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                              "user-content-manager", window->content, "settings",
                                              web_settings, "is-controlled-by-automation",
                                              impl_->config.automation ? TRUE : FALSE, nullptr));
  g_object_unref(web_settings);
  // This sinks the floating reference, so the view outlives its removal from a destroyed window
  // until ~Window drops it.
  g_object_ref_sink(window->view);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
  // When zoom hotkeys are off, every zoom change is reset to 100 %.
  if (!settings.zoom_hotkeys)
    g_signal_connect(window->view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);

  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->widget);
  gtk_window_set_title(gtk_window, settings.title.c_str());
  // The label doubles as the window's role.
  gtk_window_set_role(gtk_window, settings.label.c_str());
  gtk_window_set_default_size(gtk_window, settings.inner_width, settings.inner_height);
  gtk_window_set_resizable(gtk_window, settings.resizable);
  gtk_window_set_icon(gtk_window, impl_->icon);
  if (!settings.decorations) {
    if (settings.shadow) {
      // An empty, hidden title bar turns on GTK's client-side frame without drawing a title: the window keeps
      // the drop shadow (where a compositor draws one) and its resize edges, with no caption of its own.
      GtkWidget* no_titlebar = gtk_event_box_new();
      gtk_widget_set_size_request(no_titlebar, -1, 0);
      gtk_window_set_titlebar(gtk_window, no_titlebar);
      gtk_widget_set_no_show_all(no_titlebar, TRUE);
    } else {
      // With no shadow the window is simply undecorated: no frame and no title bar.
      gtk_window_set_decorated(gtk_window, FALSE);
    }
  }
  if (settings.maximized) gtk_window_maximize(gtk_window);
  gtk_window_set_focus_on_map(gtk_window, settings.focused);
  gtk_container_add(GTK_CONTAINER(window->widget), GTK_WIDGET(window->view));
  g_signal_connect(window->widget, "delete-event", G_CALLBACK(on_delete), window.get());
  g_signal_connect(window->widget, "destroy", G_CALLBACK(on_destroy), window.get());

  Window* created = window.get();
  // The window goes into the list before its page starts loading, so find() and the automation
  // session already see it.
  impl_->windows.push_back(std::move(window));
  webkit_web_view_load_uri(created->view, settings.url.c_str());
  // Showing the top-level window does not show its children, so the view is shown on its own. A
  // window that is not visible still loads its page.
  gtk_widget_show(GTK_WIDGET(created->view));
  if (settings.visible) {
    gtk_widget_show(created->widget);
    // present() raises the window and asks for focus, on top of the focus-on-map setting.
    if (settings.focused) gtk_window_present(gtk_window);
  }
  return true;
}

bool Host::has_window(std::string_view label) const {
  return impl_->find(label) != nullptr;
}

bool Host::show(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  gtk_widget_show(w->widget);
  return true;
}

bool Host::hide(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  gtk_widget_hide(w->widget);
  return true;
}

bool Host::focus(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  // The time of the event being handled (the tray click) lets the window manager grant the focus.
  gtk_window_present_with_time(GTK_WINDOW(w->widget), gtk_get_current_event_time());
  // The keyboard focus moves into the page once the window is presented.
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return true;
}

bool Host::request_close(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  // Closing this way sends a delete-event, so on_delete and the window-event rule can still cancel
  // it.
  gtk_window_close(GTK_WINDOW(w->widget));
  return true;
}

bool Host::minimize(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  gtk_window_iconify(GTK_WINDOW(w->widget));
  return true;
}

bool Host::maximize(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  gtk_window_maximize(GTK_WINDOW(w->widget));
  return true;
}

bool Host::toggle_maximize(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  // The check uses the maximized state as GTK last saw it from the window manager.
  if (gtk_window_is_maximized(GTK_WINDOW(w->widget)))
    gtk_window_unmaximize(GTK_WINDOW(w->widget));
  else
    gtk_window_maximize(GTK_WINDOW(w->widget));
  return true;
}

bool Host::start_dragging(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->widget));
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  int x = 0, y = 0;
  // The drag starts from the pointer's current position on screen, as if button 1 had been pressed
  // there.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->widget), 1, x, y, gtk_get_current_event_time());
  return true;
}

bool Host::create_tray(const TraySettings& settings, std::string& error) {
  GdkPixbuf* image = pixbuf_from(settings.icon);
  if (!image) {
    error = "image de l'icône de notification invalide";
    return false;
  }
  GtkStatusIcon* tray = new_tray(image, settings.tooltip, impl_->config.identity.product_name);
  // Only this function's reference to the image is dropped here.
  g_object_unref(image);
  if (!tray) {
    error = "impossible de créer l'icône de notification";
    return false;
  }
  // A second call replaces the existing icon and its rule; the old icon is hidden and released
  // only after the new one exists.
  if (impl_->tray) destroy_tray(impl_->tray);
  impl_->tray = tray;
  impl_->tray_rule = settings.rule;
  g_signal_connect(tray, "button-press-event", G_CALLBACK(on_tray_press), impl_.get());
  g_signal_connect(tray, "button-release-event", G_CALLBACK(on_tray_release), impl_.get());
  return true;
}

void Host::run() {
  // With no window, on_destroy could never end the loop, so run() returns at once.
  if (impl_->windows.empty()) return;
  impl_->running = true;
  gtk_main();
  impl_->running = false;
}

void Host::quit() {
  // Outside run() this does nothing, because gtk_main_quit is only called when a GTK main loop is
  // active.
  if (impl_->running && gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace quillo::host
