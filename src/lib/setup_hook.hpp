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
/// new settings record with the companions found in Claude Desktop's configuration.
Result<void> migrate_legacy_app_data(const AppHandle& app, const std::filesystem::path& app_data);

/// Copies a folder tree into `target` without overwriting anything already there: folders
/// are merged, files keep their permission bits, a missing `source` copies nothing. The
/// first failure stops the copy with the system's error text; what was copied stays.
Result<void> copy_tree_missing(const std::filesystem::path& source,
                               const std::filesystem::path& target);

}  // namespace tavrin
