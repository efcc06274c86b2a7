#pragma once
// Installing the Foundry MCP server from the project's latest release, and building its
// backend bundle from the tagged source when the release zip lacks it.
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/records.hpp"
#include "foundry/release.hpp"
#include "shell/app_handle.hpp"
#include "support/result.hpp"

namespace tavrin {

/// The server zip of a release: the asset named exactly "foundry-mcp-server-v{version}.zip",
/// else the first whose name begins with "foundry-mcp-server-v" and ends with ".zip".
const GitHubAsset* choose_server_asset(const GitHubRelease& release, std::string_view version);
/// "Foundry MCP server installed but index.js was not found under {folder}".
std::string index_js_missing_error(const std::filesystem::path& folder);

/// Replaces the server folder with the latest release's server zip, finds the entry script
/// and makes sure the backend bundle lies beside it. Answers [script path, version].
Result<FoundryServerInstall> install_foundry_server(const AppHandle& app);
/// Builds backend.bundle.cjs from the tagged source with the private Node.js runtime and
/// places it in `script_dir`, unless it is there already.
Result<void> ensure_backend_bundle(const AppHandle& app, std::string_view tag,
                                   std::string_view version, const std::filesystem::path& script_dir);
/// Replaces the two workspace links to the shared package of a build folder by copies of it.
Result<void> materialize_shared_package(const std::filesystem::path& build_dir);
/// Unpacks a gzip-compressed tar archive into `target` without its top folder; entries
/// with a ".." component are skipped and links become regular files.
Result<void> unpack_source_archive(std::string_view archive, const std::filesystem::path& target);

}  // namespace tavrin
