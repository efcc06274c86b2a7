/*
 * Reads, backs up, edits and writes Claude Desktop's JSON config, whose "mcpServers" object holds
 * the server entries this program manages. edit_claude_config is the single path for a change: it
 * finds the file from the home folder, reads it either before or after the backup as BackupOrder
 * says, checks the file may be written, makes a stamped backup, hands the document by value to an
 * edit function and writes the result atomically. update_claude_config drives it with the edits
 * such as apply_quorvel_entry and apply_companion_entries, which build entries from the
 * CompanionConfigInputs gathered by companion_config_inputs. Documents and removed values are
 * handed to take_apart or TakeApartAtExit, so large trees are freed without allocating.
 */
#include "claude/claude_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "deps/runtime.hpp"
#include "foundry/locations.hpp"
#include "lib/log.hpp"
#include "settings/server_keys.hpp"
#include "support/clock.hpp"
#include "support/fs.hpp"
#include "support/home.hpp"
#include "support/locations.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotAnObject = "Claude Desktop config must be a JSON object.";
constexpr const char* kServersNotAnObject = "mcpServers must be an object.";
// The package used for a vault that does not use mcpvault.
constexpr const char* kFilesystemServerPackage = "@modelcontextprotocol/server-filesystem";

// The host of an http(s) URL, lower-cased; empty when the URL has none.
std::string url_host(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return "";
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // rfind, so everything up to the last '@' (the user info) is dropped.
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        return close == std::string_view::npos ? "" : ascii_lower(rest.substr(0, close + 1));
    }
    return ascii_lower(rest.substr(0, rest.find(':')));
}

// True when "notion" is absent, or is the program's own sign-in entry: its "args" hold
// "mcp-remote" and a string naming Notion's endpoint host.
bool notion_entry_replaceable(const Json& servers, const std::string& notion_host) {
    // With an empty `notion_host` no argument can match, so an existing "notion" entry is never
    // replaced.
    auto notion = servers.find(kNotionServerKey);
    if (notion == servers.end()) return true;
    if (!notion->is_object()) return false;
    auto args = notion->find("args");
    if (args == notion->end() || !args->is_array()) return false;
    bool remote = false, host = false;
    for (const Json& arg : *args) {
        if (!arg.is_string()) continue;
        const std::string& text = arg.get_ref<const std::string&>();
        if (text == "mcp-remote") remote = true;
        // A substring match, so an argument holding the whole endpoint URL counts.
        if (!notion_host.empty() && contains(text, notion_host)) host = true;
    }
    return remote && host;
}

// The entry runs node on the npx script with "-y" before `tail`. For example, tail {"mcp-remote",
// url} gives args [npx_cli, "-y", "mcp-remote", url]. PATH puts node's folder first.
McpServerEntry remote_entry(const CompanionConfigInputs& inputs, std::vector<std::string> tail) {
    std::vector<std::string> args{path_text(inputs.npx_cli_path), "-y"};
    args.insert(args.end(), std::make_move_iterator(tail.begin()),
                std::make_move_iterator(tail.end()));
    return McpServerEntry{
        path_text(inputs.node_path), std::move(args),
        std::map<std::string, std::string>{{"PATH", node_path_env(inputs.node_path)}}};
}

// True when `name` is that of a backup: `base` ("<name>.json.backup.") followed by a stamp
// "%Y%m%d-%H%M%S" and perhaps "-<n>", the suffix of a later backup in the same second.
bool is_backup_name(std::string_view name, std::string_view base) {
    // With stamp "12345678-123456-3", the size is 17, position 8 is '-', both digit runs pass and
    // the rest is "-3", so the name is a backup. A bare trailing "-" fails because digits rejects
    // "".
    if (!name.starts_with(base)) return false;
    std::string_view stamp = name.substr(base.size());
    auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The stamp is at least 8 digits, '-' and 6 digits: 15 characters.
    if (stamp.size() < 15 || stamp[8] != '-' || !digits(stamp.substr(0, 8)) ||
        !digits(stamp.substr(9, 6))) {
        return false;
    }
    std::string_view rest = stamp.substr(15);
    return rest.empty() || (rest.front() == '-' && digits(rest.substr(1)));
}

// Checks the document's shape for an edit and answers its "mcpServers" object.
Result<Json*> servers_for_edit(Json& document) {
    // ensure_mcp_servers adds an empty "mcpServers" when it is missing, but keeps an existing
    // member of any type, so the type is checked afterwards. The pointer points into `document`
    // and is valid only while `document` lives.
    if (!document.is_object()) return fail(kNotAnObject);
    Json& servers = ensure_mcp_servers(document);
    if (!servers.is_object()) return fail(kServersNotAnObject);
    return &servers;
}

// Removes a member, when there is one; its value, which may be as large as the file,
// goes without allocating.
void erase_member(Json& object, std::string_view key) {
    // take_apart runs before erase, so the erase frees an already dismantled value.
    auto found = object.find(key);
    if (found == object.end()) return;
    take_apart(*found);
    object.erase(found);
}

}  // namespace

// Empty when no home folder is known.
std::optional<fs::path> claude_desktop_config_path() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    return claude_config_path_in(*home);
}

void log_claude_detection(bool found, std::string_view reason,
                          const std::optional<fs::path>& path) {
    std::string message = fmt::format("Claude Desktop {}", found ? "found" : "not found");
    if (path) {
        message += fmt::format(" via {} at {}", reason, path_text(*path));
    } else {
        message += fmt::format(" ({})", reason);
    }
    append_log("INFO", message);
}

// Only the configured app path is checked; the result is logged either way.
bool claude_desktop_installed(const AppHandle& app) {
    fs::path app_path = app.config().claude_app_path;
    if (path_exists(app_path)) {
        log_claude_detection(true, "executable candidate", app_path);
        return true;
    }
    log_claude_detection(false, "no Claude Desktop install signals", std::nullopt);
    return false;
}

// Read errors pass through unchanged; parse errors are prefixed, so the two can be told apart.
Result<Json> read_claude_config(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return fail(text.error());
    auto document = parse_json_text(*text);
    if (!document) {
        return fail(fmt::format("Invalid Claude Desktop config JSON: {}", document.error()));
    }
    return std::move(*document);
}

// Pretty text with a trailing newline; this is exactly the text written to disk.
std::string claude_config_text(const Json& document) { return to_pretty(document) + "\n"; }

Result<void> write_claude_config(const fs::path& path, const Json& document) {
    return atomic_write(path, claude_config_text(document));
}

// A missing file succeeds with no backup, and a file larger than kMaxReadBytes fails.
// "…/claude_desktop_config.json" becomes the base "…/claude_desktop_config.json.backup.", and the
// stamp is appended to that.
Result<std::optional<fs::path>> backup_claude_config(const fs::path& path) {
    if (!path_exists(path)) return std::optional<fs::path>{};
    // Such a file can never be read to be changed; a copy of it would only fill the disk.
    if (auto length = file_length(path); length && *length > kMaxReadBytes) {
        return fail(too_large_text(path));
    }
    fs::path base = path;
    base.replace_extension("json.backup.");
    // Copies that a killed backup left under a temporary name go before this one is made.
    remove_stale_temp_files(path.parent_path(), [&](std::string_view name) {
        return is_backup_name(name, base.filename().native());
    });
    base += local_time_now("%Y%m%d-%H%M%S");
    // Within one second the stamp repeats; later backups of that second get "-2", "-3", ...
    fs::path backup = base;
    // copy_file_new fails with EEXIST when the name is taken. The loop then tries base-2, base-3
    // and so on, and gives up with the copy's error once attempt passes 10000 or on any other
    // error.
    for (int attempt = 2;; ++attempt) {
        auto copied = copy_file_new(path, backup, CopyGroup::Source);
        if (copied) break;
        if (copied.error().code != EEXIST || attempt > 10000) return fail(copied.error().text);
        backup = base;
        backup += fmt::format("-{}", attempt);
    }
    append_log("INFO", fmt::format("Backed up Claude config to {}", path_text(backup)));
    return std::optional<fs::path>{backup};
}

// A missing file with BeforeReading returns at once: nothing is read, backed up or written, and
// created is false. A missing file with AfterReading starts from {"mcpServers":{}};
// backup_claude_config then returns no backup, and the result reports created.
Result<ConfigWriteResult> edit_claude_config(BackupOrder order, const DocumentEdit& edit) {
    auto found = claude_desktop_config_path();
    if (!found) return fail("Unsupported platform for Claude Desktop.");
    const fs::path& path = *found;
    const bool created = !path_exists(path);
    if (created && order == BackupOrder::BeforeReading) {
        return ConfigWriteResult{path, std::nullopt, false};
    }
    // The document, as read and as edited, goes without allocating however this ends.
    Json document;
    const TakeApartAtExit read_tree(document);
    if (created) {
        document = Json{{"mcpServers", Json::object()}};
    } else if (order == BackupOrder::AfterReading) {
        auto read = read_claude_config(path);
        if (!read) return fail(read.error());
        document = std::move(*read);
    }
    // A file the user may not change gets no backup either.
    if (auto writable = check_may_write(path); !writable) return fail(writable.error());
    auto backup = backup_claude_config(path);
    if (!backup) return fail(backup.error());
    // BeforeReading reads after the backup, so the document edited is the file as it was when
    // copied.
    if (order == BackupOrder::BeforeReading) {
        auto read = read_claude_config(path);
        if (!read) return fail(read.error());
        document = std::move(*read);
    }
    // The edit receives the document by value and returns a new tree, or an error that leaves the
    // file untouched.
    auto edited = edit(std::move(document));
    if (!edited) return fail(edited.error());
    const TakeApartAtExit edited_tree(*edited);
    if (auto written = write_claude_config(path, *edited); !written) return fail(written.error());
    // The backup path is empty only when the file did not exist.
    return ConfigWriteResult{path, *backup, created};
}

// Reads before backing up (AfterReading) and logs only when the edit and write succeed.
Result<ConfigWriteResult> update_claude_config(const CompanionConfigInputs& inputs,
                                               const ConfigEdit& edit) {
    auto result = edit_claude_config(BackupOrder::AfterReading, [&](Json document) {
        return edit(std::move(document), inputs);
    });
    if (!result) return result;
    append_log("INFO",
               fmt::format("Updated Claude Desktop config at {}", path_text(result->config_path)));
    return result;
}

// Adds an empty object when the key is missing; an existing value of any type is returned as it
// is.
Json& ensure_mcp_servers(Json& object) {
    auto found = object.find("mcpServers");
    if (found != object.end()) return *found;
    return object["mcpServers"] = Json::object();
}

McpServerEntry quorvel_server_entry(const fs::path& node_path, const fs::path& npx_cli_path,
                                    const BuildConfig& config) {
    return McpServerEntry{
        path_text(node_path),
        std::vector<std::string>{path_text(npx_cli_path), "-y", "mcp-remote",
                                 config.quorvel_mcp_url, "--transport", "http-only"},
        std::map<std::string, std::string>{{"PATH", node_path_env(node_path)}},
    };
}

// Traced: node at "/opt/n/bin/node" with PATH "/usr/bin" gives "/opt/n/bin:/usr/bin", and with
// PATH unset gives "/opt/n/bin:". A folder containing ':' would split the PATH list, so PATH is
// then returned unchanged.
std::string node_path_env(const fs::path& node_path) {
    const char* current = std::getenv("PATH");
    std::string path_value = lossy_utf8(current == nullptr ? "" : current);
    // node's folder; "." for "" and "/", which have none.
    const std::string folder = parent_dir(node_path).value_or(".").native();
    if (contains(folder, ":")) return path_value;
    return lossy_utf8(folder) + ":" + path_value;
}

// "args" and "env" are written only when the entry holds them; every string goes through
// lossy_utf8.
Result<Json> server_entry_to_value(const McpServerEntry& entry) {
    Json value = Json::object();
    value["command"] = lossy_utf8(entry.command);
    if (entry.args) {
        Json args = Json::array();
        for (const std::string& arg : *entry.args) args.push_back(lossy_utf8(arg));
        value["args"] = std::move(args);
    }
    if (entry.env) {
        Json env = Json::object();
        for (const auto& [name, text] : *entry.env) env[lossy_utf8(name)] = lossy_utf8(text);
        value["env"] = std::move(env);
    }
    return value;
}

Result<Json> apply_quorvel_entry(Json document, const CompanionConfigInputs& inputs) {
    const TakeApartAtExit tree(document);
    auto servers = servers_for_edit(document);
    if (!servers) return fail(servers.error());
    auto entry = server_entry_to_value(
        quorvel_server_entry(inputs.node_path, inputs.npx_cli_path, inputs.config));
    if (!entry) return fail(entry.error());
    // Erasing before assigning lets the old value be taken apart rather than replaced in place.
    erase_member(**servers, kQuorvelServerKey);
    (**servers)[kQuorvelServerKey] = std::move(*entry);
    return document;
}

Result<Json> apply_companion_entries(Json document, const CompanionConfigInputs& inputs) {
    const TakeApartAtExit tree(document);
    auto servers_or = servers_for_edit(document);
    if (!servers_or) return fail(servers_or.error());
    Json& servers = **servers_or;
    const TavrinSettings& settings = inputs.settings;
    const CompanionFlags& chosen = settings.companions;
    // Decided on the entries as found, before the managed keys are removed.
    bool notion_allowed = notion_entry_replaceable(servers, url_host(inputs.config.notion_mcp_url));

    std::vector<std::pair<std::string, McpServerEntry>> entries;
    entries.emplace_back(
        kQuorvelServerKey,
        quorvel_server_entry(inputs.node_path, inputs.npx_cli_path, inputs.config));
    // Added only when its executable was found; the entry has neither args nor env.
    if (chosen.notebooklm && inputs.notebooklm_mcp_path) {
        entries.emplace_back(kNotebooklmServerKey,
                             McpServerEntry{path_text(*inputs.notebooklm_mcp_path), {}, {}});
    }
    // When a user-made "notion" entry exists, it is left untouched.
    if (chosen.notion && notion_allowed) {
        entries.emplace_back(kNotionServerKey,
                             remote_entry(inputs, {"mcp-remote", inputs.config.notion_mcp_url}));
    }
    if (chosen.foundry && inputs.foundry_script_path) {
        entries.emplace_back(
            kFoundryServerKey,
            McpServerEntry{path_text(inputs.node_path),
                           std::vector<std::string>{path_text(*inputs.foundry_script_path)},
                           std::map<std::string, std::string>{
                               {"FOUNDRY_HOST", settings.foundry.host},
                               {"FOUNDRY_PORT", std::to_string(settings.foundry.port)}}});
    }
    if (chosen.obsidian) {
        const std::vector<ObsidianVaultSelection>& vaults = settings.obsidian.vaults;
        std::vector<std::string> vault_keys = vault_server_keys(vaults);
        for (size_t i = 0; i < vaults.size(); ++i) {
            // A vault's own use_mcpvault overrides prefer_mcpvault.
            bool mcpvault = vaults[i].use_mcpvault.value_or(settings.obsidian.prefer_mcpvault);
            std::string package =
                mcpvault ? inputs.config.mcpvault_package : kFilesystemServerPackage;
            entries.emplace_back(std::move(vault_keys[i]),
                                 remote_entry(inputs, {package, expand_home(vaults[i].path)}));
        }
    }

    // Only keys chosen this time are erased; entries of companions turned off stay in place. All
    // old values go before the new ones are assigned.
    for (const auto& [key, entry] : entries) erase_member(servers, key);
    for (const auto& [key, entry] : entries) {
        auto value = server_entry_to_value(entry);
        // On a conversion failure the partly edited document is dropped, and the file is not
        // written.
        if (!value) return fail(value.error());
        servers[key] = std::move(*value);
    }
    return document;
}

// A missing or non-object "mcpServers" is left alone and still succeeds; only a non-object
// document fails.
Result<Json> remove_managed_keys(Json document, const std::vector<std::string>& keys) {
    const TakeApartAtExit tree(document);
    if (!document.is_object()) return fail(kNotAnObject);
    auto servers = document.find("mcpServers");
    if (servers != document.end() && servers->is_object()) {
        for (const std::string& key : keys) erase_member(*servers, key);
    }
    return document;
}

Result<CompanionConfigInputs> companion_config_inputs(const AppHandle& app) {
    auto settings = load_settings(app);
    if (!settings) return fail(settings.error());
    auto node = find_node(app);
    if (!node) return fail("Node.js runtime is not available.");
    CompanionConfigInputs inputs;
    inputs.settings = std::move(*settings);
    inputs.node_path = node->node;
    inputs.npx_cli_path = node->npx_cli;
    // Paths are looked up only for chosen companions; the others stay empty.
    if (inputs.settings.companions.notebooklm)
        inputs.notebooklm_mcp_path = find_notebooklm_mcp(app);
    if (inputs.settings.companions.foundry)
        inputs.foundry_script_path = find_foundry_server_script(app);
    inputs.config = app.config();
    return inputs;
}

// A flag is set when its key is present; obsidian is set by any key with the vault prefix. A
// document of the wrong shape gives default flags.
CompanionFlags companions_in_config(const Json& document) {
    CompanionFlags flags;
    if (!document.is_object()) return flags;
    auto servers = document.find("mcpServers");
    if (servers == document.end() || !servers->is_object()) return flags;
    flags.notebooklm = servers->contains(kNotebooklmServerKey);
    flags.foundry = servers->contains(kFoundryServerKey);
    flags.notion = servers->contains(kNotionServerKey);
    for (const auto& [key, value] : servers->items()) {
        if (key.starts_with(kVaultServerKeyPrefix)) {
            flags.obsidian = true;
            break;
        }
    }
    return flags;
}

}  // namespace tavrin
