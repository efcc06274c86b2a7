#pragma once
// The setup hook as tavrin-invoke runs it.
#include "shell/app_handle.hpp"

namespace tavrin {

/// Runs the program's setup hook on the headless shell.
Result<void> run_setup_hook(const AppHandlePtr& app);

}  // namespace tavrin
