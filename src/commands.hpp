// Dispatch of the page's commands: the window actions its own title bar needs, and the print command.
#pragma once

#include <optional>

#include "app_context.hpp"
#include "host/host.hpp"

namespace quillo {

// Returns nullopt for any name the permissions do not grant; the host then rejects the call with
// "Command " + name + " not found".
std::optional<host::CommandReply> handle_command(host::Host& host, const Permissions& permissions,
                                                 const host::CommandCall& call);

}  // namespace quillo
