#pragma once
// The places of the Foundry VTT companion: Foundry's own user data folder (through its
// options.json), the bridge module folder in it, and the program's server folder with its
// entry script. Every call looks at the file system afresh and logs nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "support/result.hpp"

namespace tavrin {

/// What the program reads from Foundry's Config/options.json.
struct FoundryOptions {
    std::string dataPath;
};

/// The bridge module's folder name inside Data/modules.
inline constexpr std::string_view kFoundryModuleName = "foundry-mcp-bridge";

/// Reads an options.json text; fails on text that is not JSON, trailing characters, a
/// missing, repeated or non-string `dataPath`.
Result<FoundryOptions> parse_foundry_options(std::string_view text);
/// Foundry's user data folder: the `dataPath` of the first candidate that parses and holds
/// `Data` or `Config`, as written in the file; none without a home folder.
std::optional<std::filesystem::path> find_foundry_data_dir();
/// The same folder as text (invalid UTF-8 replaced by U+FFFD), or none.
std::optional<std::string> foundry_data_dir_string();
/// The bridge module folder of a data folder: data + "Data/modules" + the module name.
std::filesystem::path foundry_module_dir(const std::filesystem::path& data_dir);
/// True when a data folder is found and its bridge module folder holds module.json.
bool foundry_module_installed();

/// The server folder: app data + "tools/foundry-mcp"; the error of the app data lookup.
Result<std::filesystem::path> foundry_server_dir(const AppHandle& app);
/// The first entry script in a folder: its three candidates first, then a depth-first walk
/// in listing order (links to folders followed, each folder searched once) for a non-folder
/// entry named index.js.
std::optional<std::filesystem::path> search_foundry_script(const std::filesystem::path& folder);
/// True when both index.js and backend.bundle.cjs exist in the folder.
bool has_server_bundle(const std::filesystem::path& folder);
/// The entry script of a complete installation in the server folder, or none.
std::optional<std::filesystem::path> find_foundry_server_script(const AppHandle& app);

}  // namespace tavrin
