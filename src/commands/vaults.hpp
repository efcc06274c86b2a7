#pragma once
// Obsidian's own vault list, read for the page to offer; Obsidian's files are never written.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/records.hpp"

namespace tavrin {

/// The vaults of Obsidian's list, sorted by name; empty on every failure.
std::vector<ObsidianVault> detect_obsidian_vaults();
/// The display name when a vault entry gives none: the path's last folder or file name
/// (trailing "/" and "." ignored), or "Vault" when there is no ordinary last name.
std::string vault_fallback_name(std::string_view path);
/// Stable sort by the full Unicode lower-case form of each name, compared byte by byte.
void sort_vaults_by_name(std::vector<ObsidianVault>& vaults);

}  // namespace tavrin
