/*
 * Installs the Foundry server and the bridge module, and serves the vault list. The server install
 * runs first; only after it succeeds are the settings loaded, marked and saved. The module install
 * fetches the latest release, picks the module zip asset, finds Foundry's data folder, and
 * replaces the module folder. It then downloads and checks the digest, unpacks, and requires
 * `module.json`. The `cmd_` bodies pass each result to respond.hpp, which rejects with the error
 * text unchanged.
 */
#include "commands/foundry_commands.hpp"

#include <fmt/format.h>

#include "commands/respond.hpp"
#include "commands/vaults.hpp"
#include "foundry/locations.hpp"
#include "foundry/release.hpp"
#include "foundry/server_install.hpp"
#include "foundry/zip.hpp"
#include "lib/log.hpp"
#include "settings/settings.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

// The settings are untouched if the server install fails. If loading or saving fails after a
// successful install, the server stays on disk but the call gets the settings error instead of the
// install record.
Result<FoundryServerInstall> install_foundry_mcp(const AppHandle& app) {
    auto installed = install_foundry_server(app);
    if (!installed) return fail(installed.error());
    auto settings = load_settings(app);
    if (!settings) return fail(settings.error());
    settings->companions.foundry = true;
    settings->foundry.version = installed->version;
    // Runs on the updated settings and before the save, so whatever it changes is saved together
    // with the Foundry flag and version.
    refresh_managed_keys(*settings);
    if (auto saved = save_settings(app, *settings); !saved) return fail(saved.error());
    return installed;
}

Result<std::string> install_foundry_module(const AppHandle& app) {
    append_log("INFO", "Installing Foundry MCP Bridge module");
    auto release = fetch_latest_release(app);
    if (!release) return fail(release.error());
    // The version reaches only the log and the answer: a '/' is fine there, a line break is not.
    auto version = printable_release_version(release->tag_name);
    if (!version) return fail(version.error());
    // Only the first asset with exactly this name is used. The pointer points into `release`,
    // which lives until the function returns.
    const GitHubAsset* asset = nullptr;
    for (const GitHubAsset& candidate : release->assets) {
        if (candidate.name == kFoundryModuleAsset) {
            asset = &candidate;
            break;
        }
    }
    if (asset == nullptr) return fail("Foundry module zip asset not found in latest release.");
    // Checked before anything on disk is touched, so a missing data folder leaves any existing
    // module in place.
    auto data_dir = find_foundry_data_dir();
    if (!data_dir) return fail("Could not find Foundry VTT data folder. Open Foundry once, then try again.");

    fs::path module_dir = foundry_module_dir(*data_dir);
    // The old folder is removed before the download. A failure in any later step returns with the
    // module folder absent or only partly written.
    if (path_exists(module_dir)) {
        if (auto removed = remove_tree(module_dir); !removed) return fail(removed.error());
    }
    // Only the parent is created here, not `module_dir` itself.
    if (auto made = create_dir_all(module_dir.parent_path()); !made) return fail(made.error());
    std::string shown = path_text(module_dir);
    append_log("INFO", fmt::format("Installing Foundry MCP Bridge module {} into {}", asset->name, shown));

    auto bytes = download_bytes(asset->browser_download_url);
    if (!bytes) return fail(bytes.error());
    // The digest is checked on the downloaded bytes before any of them are written under
    // `module_dir`.
    if (auto checked = verify_asset_digest(*asset, *bytes); !checked) return fail(checked.error());
    if (auto unpacked = extract_zip(*bytes, module_dir); !unpacked) return fail(unpacked.error());
    // If `module.json` is not directly under `module_dir`, the install counts as failed, even when
    // extraction reported success.
    if (!path_exists(module_dir / "module.json")) {
        return fail(fmt::format("Foundry module install failed: module.json missing in {}", shown));
    }
    append_log("INFO",
               fmt::format("Foundry MCP Bridge module v{} installed at {}", *version, shown));
    return fmt::format(
        "Installed Foundry MCP Bridge v{}. Enable it in Foundry Module Management, then load a world.",
        *version);
}

void cmd_detect_obsidian_vaults(Invoke& call) { call.resolve(to_json_text(detect_obsidian_vaults())); }

void cmd_install_foundry_mcp(Invoke& call) { respond_record(call, install_foundry_mcp(*call.app())); }

void cmd_install_foundry_module(Invoke& call) { respond_text(call, install_foundry_module(*call.app())); }

}  // namespace tavrin
