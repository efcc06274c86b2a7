#pragma once
// Where macOS keeps things under a home folder: the standard Library folders and the files of
// this program, of its older identifier and of the programs it works with.
#include <filesystem>
#include <string_view>
#include <vector>

namespace tavrin {

/// "Library/Application Support", where programs keep their data.
std::filesystem::path application_support_dir(const std::filesystem::path& home);
/// "Library/Logs", where programs keep their logs.
std::filesystem::path logs_dir(const std::filesystem::path& home);
/// "Library/Caches", where programs keep what they can make again.
std::filesystem::path caches_dir(const std::filesystem::path& home);
/// The data folder of the application `identifier` under Application Support.
std::filesystem::path app_data_dir_in(const std::filesystem::path& home,
                                      std::string_view identifier);
/// The data folder of the older identifier `ai.quorvelhq.companion`, carried over once.
std::filesystem::path legacy_app_data_dir(const std::filesystem::path& home);
/// The folder of this program's log, "QuorvelTavrin/logs" under Application Support.
std::filesystem::path log_dir_in(const std::filesystem::path& home);
/// Claude Desktop's configuration file.
std::filesystem::path claude_config_path_in(const std::filesystem::path& home);
/// Obsidian's list of known vaults, `obsidian/obsidian.json` under Application Support.
std::filesystem::path obsidian_vault_list_path(const std::filesystem::path& home);
/// The two places of Foundry VTT's `options.json` under Application Support, in the order
/// they are tried.
std::vector<std::filesystem::path> foundry_options_candidates(const std::filesystem::path& home);

}  // namespace tavrin
