// Runs one command of the page on the main thread and answers it: null on success, or a plain error text.
#include "commands.hpp"

#include "print/print_command.hpp"

namespace quillo {

std::optional<host::CommandReply> handle_command(host::Host& host, const Permissions& permissions,
                                                 const host::CommandCall& call) {
  if (permissions.allows_command(call.name) && call.name == kPrintCommand) {
    if (std::optional<std::string> error = print::print_pdf(call.args)) return host::Reject{*error};
    return host::Resolve{nullptr};
  }
  if (!permissions.allows_window_action(call.name)) return std::nullopt;

  const std::string& name = call.name;
  bool done = false;
  if (name == "close")
    done = host.request_close(call.window);  // a close request like any other: the window rule hides it
  else if (name == "minimize")
    done = host.minimize(call.window);
  else if (name == "maximize")
    done = host.maximize(call.window);
  else if (name == "toggle_maximize")
    done = host.toggle_maximize(call.window);
  else if (name == "start_dragging")
    done = host.start_dragging(call.window);
  else
    return std::nullopt;
  if (!done) return host::Reject{"Fenêtre introuvable : " + call.window};
  return host::Resolve{nullptr};
}

}  // namespace quillo
