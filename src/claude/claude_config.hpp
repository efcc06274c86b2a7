#pragma once
// Claude Desktop's configuration file: finding, reading, backing up, editing the managed
// entries of its "mcpServers" object and writing it back; detecting Claude Desktop.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/records.hpp"
#include "settings/settings.hpp"
#include "shell/app_handle.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace tavrin {

/// One server entry of "mcpServers" as the program builds it.
struct McpServerEntry {
    std::string command;
    std::optional<std::vector<std::string>> args;
    std::optional<std::map<std::string, std::string>> env;
};

/// What the configuration edits are given.
struct CompanionConfigInputs {
    TavrinSettings settings;
    std::filesystem::path node_path;
    std::filesystem::path npx_cli_path;
    /// Looked up only when NotebookLM is chosen.
    std::optional<std::filesystem::path> notebooklm_mcp_path;
    /// Looked up only when Foundry is chosen.
    std::optional<std::filesystem::path> foundry_script_path;
    /// The configuration values in force: endpoint URLs and the vault MCP package.
    BuildConfig config = BuildConfig::defaults();
};

/// An edit of the configuration document: the changed document or an error text.
using ConfigEdit = std::function<Result<Json>(Json, const CompanionConfigInputs&)>;
/// An edit that needs nothing but the document.
using DocumentEdit = std::function<Result<Json>(Json)>;

/// Where `edit_claude_config` backs the file up.
enum class BackupOrder {
    /// Read first, so a file that does not parse gets no backup; a missing file is started
    /// as {"mcpServers": {}} and made. The update of the managed entries.
    AfterReading,
    /// Back up first, then read; a missing file is left missing. The removal of the entries.
    BeforeReading,
};

/// The file's path under the user's home folder; none without one. Does not look at disk.
std::optional<std::filesystem::path> claude_desktop_config_path();
/// True when the application path (`claude_app_path`) exists; logs one detection line.
bool claude_desktop_installed(const AppHandle& app);
/// "Claude Desktop found via {reason} at {path}" or "Claude Desktop not found ({reason})".
void log_claude_detection(bool found, std::string_view reason,
                          const std::optional<std::filesystem::path>& path);

/// Reads the whole file strictly as one JSON value of any type.
Result<Json> read_claude_config(const std::filesystem::path& path);
/// The written form: two-space pretty JSON, UTF-8 unescaped, one trailing newline.
std::string claude_config_text(const Json& document);
/// Creates the parent folders and replaces the file whole; a failed write leaves it as it
/// was. An existing file keeps its permission bits.
Result<void> write_claude_config(const std::filesystem::path& path, const Json& document);
/// Copies an existing file to "<name>.json.backup.%Y%m%d-%H%M%S" beside it (content and
/// permission bits), never replacing an earlier backup; none when there is no file. A file
/// too large to be read (`read_text_file`) fails with its text and gets no copy.
Result<std::optional<std::filesystem::path>> backup_claude_config(
    const std::filesystem::path& path);
/// The one recipe that changes the file at `claude_desktop_config_path`: checks that the user
/// may write it, backs it up and reads it in the given order, runs the edit once and writes
/// the result. Without a home folder it fails with "Unsupported platform for Claude
/// Desktop.". With `BeforeReading` and no file nothing is backed up or written: the answer
/// then has the path, no backup and `created` false.
Result<ConfigWriteResult> edit_claude_config(BackupOrder order, const DocumentEdit& edit);
/// Reads (or starts) the document, backs the file up, runs the edit once, writes it and logs
/// "Updated Claude Desktop config at {}".
Result<ConfigWriteResult> update_claude_config(const CompanionConfigInputs& inputs,
                                               const ConfigEdit& edit);

/// Writes the quorvel-ai entry.
Result<Json> apply_quorvel_entry(Json document, const CompanionConfigInputs& inputs);
/// Writes every managed entry that the selection and the found tools call for.
Result<Json> apply_companion_entries(Json document, const CompanionConfigInputs& inputs);
/// Deletes the listed keys from "mcpServers" when it is an object.
Result<Json> remove_managed_keys(Json document, const std::vector<std::string>& keys);
/// The "mcpServers" member of a top-level object, inserted as {} when absent.
Json& ensure_mcp_servers(Json& object);

/// The quorvel-ai entry for a node executable and npm's npx-cli.js.
McpServerEntry quorvel_server_entry(const std::filesystem::path& node_path,
                                    const std::filesystem::path& npx_cli_path,
                                    const BuildConfig& config);
/// node's folder, ":" and the program's own PATH; PATH alone when the folder holds ':'.
std::string node_path_env(const std::filesystem::path& node_path);
/// The entry's JSON object: "command", then "args" and "env" only when set.
Result<Json> server_entry_to_value(const McpServerEntry& entry);

/// Gathers the settings, node, npx-cli.js and the tools of the chosen companions.
Result<CompanionConfigInputs> companion_config_inputs(const AppHandle& app);
/// Which companions the keys of "mcpServers" show.
CompanionFlags companions_in_config(const Json& document);

}  // namespace tavrin
