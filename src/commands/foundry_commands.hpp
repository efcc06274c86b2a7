#pragma once
// The vault detection command and the two Foundry install commands.
#include <string>

#include "commands/records.hpp"
#include "shell/app_handle.hpp"
#include "support/result.hpp"

namespace tavrin {

/// The bridge module's release asset.
inline constexpr const char* kFoundryModuleAsset = "foundry-vtt-mcp.zip";

/// Installs the Foundry MCP server, then records in the settings that Foundry is chosen and
/// which version is installed.
Result<FoundryServerInstall> install_foundry_mcp(const AppHandle& app);
/// Replaces the bridge module in Foundry's data folder with the latest release's module
/// zip; answers the text the page shows.
Result<std::string> install_foundry_module(const AppHandle& app);

void cmd_detect_obsidian_vaults(Invoke& call);
void cmd_install_foundry_mcp(Invoke& call);
void cmd_install_foundry_module(Invoke& call);

}  // namespace tavrin
