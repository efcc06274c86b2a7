#pragma once
// The set-up verification and the dependency install commands.
#include "commands/records.hpp"
#include "shell/app_handle.hpp"

namespace tavrin {

/// The install's blocking work: `ensure_dependencies` with the handle and the flag.
Result<DependencyInstallResult> install_dependencies_blocking(AppHandlePtr app,
                                                              bool install_notebooklm);

void cmd_verify_setup(Invoke& call);

/// A task: the install runs on a blocking thread; the call is answered when it ends.
void cmd_install_dependencies(Invoke& call);

}  // namespace tavrin
