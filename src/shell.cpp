// Start-up in order: build the context on its own thread, build the host from it with the command handler and
// the window rule, create the main window, run the setup step (the tray icon), then the event loop.
#include "shell.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "app_context.hpp"
#include "app_protocol.hpp"
#include "commands.hpp"
#include "context_thread.hpp"
#include "window_rules.hpp"

namespace quillo {

namespace {

int fatal(const std::string& text) {
  std::fprintf(stderr, "quillo-gestion : erreur fatale : %s\n", text.c_str());
  return kFatalExitCode;
}

}  // namespace

int run_shell() {
  std::optional<AppContext> context;
  std::exception_ptr failure;
  switch (run_on_thread(
      "app-context", kContextThreadStack, [&] { context = build_app_context(); }, failure)) {
    case ThreadOutcome::NotCreated:
      return fatal("unable to create thread with 8MiB stack");
    case ThreadOutcome::Failed: {
      std::string why = "erreur inconnue";
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        why = e.what();
      } catch (...) {
      }
      std::fprintf(stderr,
                   "quillo-gestion : la construction du contexte de l'application a échoué pendant sa "
                   "création : %s\n",
                   why.c_str());
      return kFatalExitCode;
    }
    case ThreadOutcome::Finished:
      break;
  }
  const AppContext& ctx = *context;

  host::HostConfig config;
  config.identity = ctx.identity;
  config.default_icon = ctx.default_icon;
  config.scheme = "app";
  config.scheme_handler = [assets = ctx.assets, origin = ctx.app_origin](std::string_view target) {
    return serve_app_request(*assets, target, origin);
  };
  config.bridge_origins = ctx.bridge_origins();
  config.command_handler = [permissions = ctx.permissions](host::Host& h, const host::CommandCall& call) {
    return handle_command(h, permissions, call);
  };
  config.window_event_rule = on_window_event;
  config.automation = ctx.automation;
  config.report_page_loaded = ctx.report_page_loaded;

  std::string error;
  std::unique_ptr<host::Host> host = host::Host::create(std::move(config), error);
  if (!host) return fatal("l'exécution de l'application a échoué : " + error);
  if (!host->create_window(ctx.main_window, error))
    return fatal("l'exécution de l'application a échoué : " + error);

  // Setup step: the tray icon, with the window icon as its image and no menu.
  host::TraySettings tray{ctx.default_icon, std::string(kTrayTooltip), on_tray_event};
  if (!host->create_tray(tray, error)) return fatal("l'exécution de l'application a échoué : " + error);

  host->run();
  return 0;
}

}  // namespace quillo
