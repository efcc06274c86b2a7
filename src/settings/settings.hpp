#pragma once
// The settings store: the user's choices in one record kept as tavrin-settings.json in the
// app data folder, its readers and writers, the managed-key rule, and the two path helpers
// used across the program. Nothing is kept in memory: every caller loads, changes its copy
// and saves it whole.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace tavrin {

/// The settings file's name in the app data folder.
inline constexpr const char* kSettingsFileName = "tavrin-settings.json";

/// Which optional companions the user chose.
struct CompanionFlags {
    bool notebooklm = false;
    bool foundry = false;
    bool notion = false;
    bool obsidian = false;

    bool operator==(const CompanionFlags&) const = default;
};

/// One vault to connect.
struct ObsidianVaultSelection {
    std::string path;                   // as the page gave it; may begin with "~"
    std::optional<std::string> name;    // display name
    std::optional<bool> use_mcpvault;   // absent: ObsidianSettings::prefer_mcpvault decides

    bool operator==(const ObsidianVaultSelection&) const = default;
};

struct ObsidianSettings {
    std::vector<ObsidianVaultSelection> vaults;
    bool prefer_mcpvault = true;

    bool operator==(const ObsidianSettings&) const = default;
};

struct FoundrySettings {
    std::string host = "localhost";
    uint16_t port = 31415;
    std::string mode = "local";
    bool checklist_acknowledged = false;
    std::optional<std::string> version;  // tag of the installed Foundry MCP server

    bool operator==(const FoundrySettings&) const = default;
};

struct NotionSettings {
    bool connected = false;

    bool operator==(const NotionSettings&) const = default;
};

/// ["quorvel-ai"].
std::vector<std::string> default_managed_server_keys();

struct TavrinSettings {
    CompanionFlags companions;
    ObsidianSettings obsidian;
    FoundrySettings foundry;
    NotionSettings notion;
    std::vector<std::string> managed_server_keys = default_managed_server_keys();

    bool operator==(const TavrinSettings&) const = default;
};

/// The record an empty object would give if `companions` were not required.
TavrinSettings default_settings();

// ---- Readers. File-text readers take a whole JSON document and report positions and
// repeated fields; value readers take an already-parsed value, examined in key order.
// Errors are the JSON reader's message ("missing field `companions` at line 1 column 2").

/// Field index of a `TavrinSettings` key (companions 0 ... managed_server_keys 4).
std::optional<size_t> settings_field_index(std::string_view key);
/// Field index of a `FoundrySettings` key (host 0 ... version 4).
std::optional<size_t> foundry_settings_field_index(std::string_view key);

Result<TavrinSettings> read_tavrin_settings(std::string_view text);
Result<CompanionFlags> read_companion_flags(std::string_view text);
Result<ObsidianSettings> read_obsidian_settings(std::string_view text);
Result<ObsidianVaultSelection> read_obsidian_vault_selection(std::string_view text);
Result<FoundrySettings> read_foundry_settings(std::string_view text);
Result<NotionSettings> read_notion_settings(std::string_view text);

Result<TavrinSettings> tavrin_settings_from_value(const Json& value);
Result<CompanionFlags> companion_flags_from_value(const Json& value);
Result<ObsidianSettings> obsidian_settings_from_value(const Json& value);
Result<ObsidianVaultSelection> obsidian_vault_selection_from_value(const Json& value);
Result<FoundrySettings> foundry_settings_from_value(const Json& value);
Result<NotionSettings> notion_settings_from_value(const Json& value);

// ---- Writers. Fields in record order; absent optionals are left out.

/// The record as a JSON object.
OrderedJson settings_json(const TavrinSettings& settings);
/// The file form: two-space pretty JSON followed by one "\n".
std::string settings_file_text(const TavrinSettings& settings);

// ---- The store.

/// Returns the app data folder (not created); "unknown path" without a home folder. The
/// program asks for the folder only through this.
Result<std::filesystem::path> app_data_dir(const AppHandle& app);

/// The stored record; the defaults when the file is missing (nothing is written).
/// "Invalid tavrin-settings.json: {}" when the file breaks the reading rules.
Result<TavrinSettings> load_settings(const AppHandle& app);
inline Result<TavrinSettings> load_settings(const AppHandlePtr& app) { return load_settings(*app); }

/// Replaces the file whole; a failed write leaves the previous file.
Result<void> save_settings(const AppHandle& app, const TavrinSettings& settings);
inline Result<void> save_settings(const AppHandlePtr& app, const TavrinSettings& settings) {
    return save_settings(*app, settings);
}

// ---- The managed-key rule.

/// The `mcpServers` keys the record implies: "quorvel-ai", then "notebooklm-mcp",
/// "notion", "foundry-mcp" for the chosen companions, then one key per vault when
/// Obsidian is chosen.
std::vector<std::string> managed_keys_for(const TavrinSettings& settings);
/// Replaces `managed_server_keys` by `managed_keys_for` of the record.
void refresh_managed_keys(TavrinSettings& settings);
/// "obsidian-" plus a slug of the vault folder's name, with "-2", "-3", ... appended when
/// it equals one of the keys made for the earlier vaults of the same list.
std::string vault_server_key(std::string_view vault_path, std::span<const std::string> earlier_keys);
/// The key of each vault, in list order, each made with the keys of the vaults before it.
std::vector<std::string> vault_server_keys(std::span<const ObsidianVaultSelection> vaults);

// ---- Paths.

/// "~" and a leading "~/" become the home folder; other paths, and every path without a
/// home folder, stay as they are. Invalid UTF-8 in the result becomes U+FFFD.
std::string expand_home(std::string_view path);

}  // namespace tavrin
