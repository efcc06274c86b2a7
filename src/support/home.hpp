#pragma once
// The home folder: HOME when set and not empty, else the user database's entry.
#include <filesystem>
#include <optional>

namespace tavrin {

/// The current user's home folder, or nothing.
std::optional<std::filesystem::path> home_dir();

}  // namespace tavrin
