#pragma once
// The program's entry: fixes the log, configures the window shell (URL opener, then the
// shell plugin, the command handler, the setup hook), builds the application context on
// the start-up thread, builds the shell and runs its event loop.
#include "shell/asset_store.hpp"
#include "shell/shell_backend.hpp"

namespace tavrin {

/// Exit code of every start-up failure.
inline constexpr int kStartupFailureCode = 101;

/// The start-up steps with a given shell and asset store; returns the exit code (the event
/// loop's, or 101 after a failure message on standard error). The owned children still
/// running are stopped when a stop signal comes (the shell's stop hook) or the loop ends.
int run_with_shell(ShellBackend& backend, AssetStore assets);

/// The program's entry with the window shell and the embedded front end; exits the process
/// with the event loop's exit code.
[[noreturn]] void run();

}  // namespace tavrin
