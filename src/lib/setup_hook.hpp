#pragma once
// The setup hook the shell runs once when its event loop starts, before any command.
#include <filesystem>

#include "shell/app_handle.hpp"

namespace tavrin {

/// Stores the application handle, migrates legacy app data, sizes the main window, writes
/// the start-up lines and clears stale sign-in state.
Result<void> setup_app(const AppHandlePtr& app);

/// Carries over the app data of the older identifier when `app_data` holds neither
/// `runtime` nor `tavrin-settings.json`: its `runtime`, `bin` and `tools` folders, and a
/// new settings record with the companions found in Claude Desktop's configuration. One
/// migration runs at a time: a second start waits for the one under way, and then finds it
/// finished or over, or finishes it. A migration that was killed is finished by the next
/// call: the copy fills in what is missing, and the settings are made when there are none.
/// One that ends with an error answers it and is over: no later call migrates again. Nothing
/// at the marker's name fails a call.
Result<void> migrate_legacy_app_data(const AppHandle& app, const std::filesystem::path& app_data);

}  // namespace tavrin
