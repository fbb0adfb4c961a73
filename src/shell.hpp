// The shell's run procedure: context, host, main window, tray icon, event loop.
#pragma once

namespace quillo {

inline constexpr int kFatalExitCode = 101;

// Returns the process exit code: 0 after a clean end of the event loop (SIGTERM, SIGINT), 101 on a fatal
// error.
int run_shell();

}  // namespace quillo
