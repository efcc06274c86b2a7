#pragma once
// The setup hook the shell runs once when its event loop starts, before any command.
#include "shell/app_handle.hpp"

namespace tavrin {

/// Stores the application handle, migrates legacy app data, sizes the main window, writes
/// the start-up lines and clears stale sign-in state.
Result<void> setup_app(const AppHandlePtr& app);

}  // namespace tavrin
