// Hands a written document to the platform's print program and returns without waiting for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "native_path.hpp"

namespace quillo::print {

// Starts printing `file`: `lp <file>` on POSIX systems, PowerShell's Start-Process with the Print verb on
// Windows. Returns nullopt once the program is running; otherwise the description of why it could not be
// started ("program not found", or "<system message> (os error <code>)").
std::optional<std::string> start_print(const NativePath& file);

#ifndef _WIN32
// Runs `program` (an absolute path) with `arguments` (argv[0] included), without a shell, and returns once
// it has been executed. It is never waited for and leaves no zombie: it is started from a short-lived
// intermediate child, so it belongs to the system's reaper, not to us. Returns nullopt or the
// description of the fork or exec failure.
std::optional<std::string> spawn_detached(const std::string& program,
                                          const std::vector<std::string>& arguments);
#endif

}  // namespace quillo::print
