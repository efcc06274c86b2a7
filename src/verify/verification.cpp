/*
 * Checks an installation by reading the Claude Desktop configuration, looking up installed tools
 * and stored sign-ins, and probing the Foundry MCP server over TCP, then returns a report of rows.
 * run_verification first gathers every fact into one VerifyFacts through gather_facts, and only
 * then turns the fixed kCheckRows table into rows. Table rows are kept when they are always shown
 * or their companion is chosen, and two rows follow for each Obsidian vault record. all_passed
 * looks only at blocking rows, so the non-blocking bridge probe never fails the report. The
 * address helpers turn the configured host into a literal IPv4 or IPv6 address, falling back to
 * loopback, for a non-blocking connect.
 */
#include "verify/verification.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "claude/claude_config.hpp"
#include "deps/node_process.hpp"
#include "deps/runtime.hpp"
#include "foundry/locations.hpp"
#include "lib/log.hpp"
#include "settings/server_keys.hpp"
#include "signin/oauth.hpp"
#include "support/file_descriptor.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Each port the bridge probe tries waits about this long for its connect, so a probe that finds no
// listener on either port takes roughly 1.5 seconds.
constexpr auto kProbeTimeout = std::chrono::milliseconds(750);

/// A vault of the settings as the checks see it.
struct VaultRecord {
    // The server key from vault_server_keys; it also suffixes the vault's check ids and names the
    // entry in its label.
    std::string key;
    // The vault path after expand_home, as text; used as a detail and inside a label.
    std::string path;
    // Whether "mcpServers" holds this vault's key.
    bool entry_present = false;
    // Whether the expanded path exists on disk.
    bool path_exists = false;
};

/// The "mcpServers" object when the document is an object holding a non-empty one.
const Json* server_entries(const Json& document) {
    // A document that is not an object, or whose "mcpServers" is missing, not an object or empty,
    // gives null, and every entry check then reads "no entry".
    if (!document.is_object()) return nullptr;
    auto servers = document.find("mcpServers");
    if (servers == document.end() || !servers->is_object() || servers->empty()) return nullptr;
    return &*servers;
}

// Null servers means no entries at all, so each entry check built on this fails.
bool has_server(const Json* servers, std::string_view key) {
    return servers != nullptr && servers->contains(key);
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> endings) {
    for (std::string_view ending : endings) {
        if (text.ends_with(ending)) return true;
    }
    return false;
}

/// The `quorvel-ai` entry runs mcp-remote against the endpoint through npx, without a
/// header token.
bool quorvel_entry_ok(const Json* servers, std::string_view endpoint) {
    // Every condition must hold: string args hold "mcp-remote" and the exact endpoint (non-string
    // args are skipped), env has no AUTH_HEADER, and the command is a string naming npx or node.
    if (servers == nullptr) return false;
    auto entry = servers->find(kQuorvelServerKey);
    if (entry == servers->end() || !entry->is_object()) return false;

    auto args = entry->find("args");
    if (args == entry->end() || !args->is_array()) return false;
    bool has_remote = false, has_endpoint = false, has_npx_cli = false;
    for (const Json& arg : *args) {
        if (!arg.is_string()) continue;
        const auto& text = arg.get_ref<const std::string&>();
        has_remote = has_remote || text == "mcp-remote";
        has_endpoint = has_endpoint || text == endpoint;
        has_npx_cli = has_npx_cli || contains(text, "npx-cli.js");
    }
    if (!has_remote || !has_endpoint) return false;

    auto env = entry->find("env");
    // A header token in the entry's env means it is not the OAuth form, so the entry is rejected
    // even though its args match.
    if (env != entry->end() && env->is_object() && env->contains("AUTH_HEADER")) return false;

    auto command = entry->find("command");
    if (command == entry->end() || !command->is_string()) return false;
    const auto& program = command->get_ref<const std::string&>();
    // A node binary counts only when some arg names npx-cli.js, i.e. npx run through node; for
    // example "/usr/bin/node" with args ["/x/npx-cli.js", "mcp-remote", endpoint] passes, without
    // that arg it fails.
    if (ends_with_any(program, {"/node", "\\node.exe"})) return has_npx_cli;
    return ends_with_any(program, {"/npx", "\\npx.cmd"}) || program == "npx";
}

// Rows default to blocking; only a row passing false leaves all_passed unaffected by its outcome.
VerifyCheck check(std::string id, std::string label, bool passed, std::optional<std::string> detail,
                  std::string fix_hint, bool blocking = true) {
    return VerifyCheck{std::move(id),     std::move(label),    passed,
                       std::move(detail), std::move(fix_hint), blocking};
}

// An empty message becomes no detail rather than an empty one.
std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> optional_path_text(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    return path_text(*path);
}

}  // namespace

std::string IpAddress::to_string() const {
    // The old IPv4-compatible form (96 zero bits, then more than a 16-bit value) is written in
    // hex groups, as RFC 5952 asks; inet_ntop would give it a dotted tail, which only an
    // IPv4-mapped address keeps.
    static constexpr unsigned char zeros[12] = {};
    if (v6 && std::memcmp(bytes, zeros, sizeof zeros) == 0 && (bytes[12] != 0 || bytes[13] != 0)) {
        // Example: bytes 12 to 15 of 0a 00 00 01 give "::a00:1". The address "::1" has bytes 12
        // and 13 zero, so it skips this branch and inet_ntop writes it.
        return fmt::format("::{:x}:{:x}", (bytes[12] << 8) | bytes[13],
                           (bytes[14] << 8) | bytes[15]);
    }
    // Zero-filled, so a failed inet_ntop yields empty text.
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    return text;
}

IpAddress bridge_probe_address(std::string_view host) {
    IpAddress loopback;
    loopback.bytes[0] = 127;
    loopback.bytes[3] = 1;
    const std::string trimmed(trim(host));
    if (trimmed.empty() || ascii_lower(trimmed) == "localhost") return loopback;
    // inet_pton wants the whole text to be the literal; a NUL inside cannot be one.
    if (trimmed.find('\0') != std::string::npos) return loopback;
    IpAddress parsed;
    if (::inet_pton(AF_INET, trimmed.c_str(), parsed.bytes) == 1) return parsed;
    // Set before the second parse so that to_string and tcp_connect treat all 16 bytes as IPv6.
    parsed.v6 = true;
    if (::inet_pton(AF_INET6, trimmed.c_str(), parsed.bytes) == 1) return parsed;
    return loopback;
}

// Returns true only once the connection is made; the socket is closed by FileDescriptor on every
// return, so the probe leaves nothing open.
bool tcp_connect(const IpAddress& address, uint16_t port, std::chrono::milliseconds timeout) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.v6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_flowinfo = 0;
        v6->sin6_scope_id = 0;
        std::memcpy(&v6->sin6_addr, address.bytes, 16);
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        std::memcpy(&v4->sin_addr, address.bytes, 4);
        length = sizeof *v4;
    }
    FileDescriptor socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return false;
    // A non-blocking connect may succeed at once, typically to a loopback listener.
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&storage), length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd waiting{socket.get(), POLLOUT, 0};
    int ready;
    do {
        // When a signal interrupts poll, it is restarted with the full timeout.
        ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    // Zero means the timeout passed, negative any other poll failure; both count as not listening.
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    // A socket also turns writable when the connect fails (refused, unreachable), so SO_ERROR
    // decides the outcome.
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

uint16_t bridge_probe_port(uint16_t configured) {
    // Zero stands for no configured port and maps to the default Foundry port.
    return configured == 0 ? kFoundryDefaultPort : configured;
}

// Tries the configured (or default) port, then fallback_port, and reports the first that accepts;
// when both are the same port it is tried twice.
BridgeProbe probe_foundry_bridge(std::string_view host, uint16_t port, uint16_t fallback_port) {
    const IpAddress address = bridge_probe_address(host);
    const uint16_t first = bridge_probe_port(port);
    for (uint16_t candidate : {first, fallback_port}) {
        if (tcp_connect(address, candidate, kProbeTimeout)) {
            return {true,
                    fmt::format("Foundry MCP server is listening at {}:{} (Claude Desktop has "
                                "started foundry-mcp).",
                                address.to_string(), candidate)};
        }
    }
    // The failure text names both ports but no address.
    return {false,
            fmt::format("Foundry MCP server is not listening on {} or {}. Restart Claude Desktop "
                        "so it loads foundry-mcp, then open Foundry with the MCP Bridge module "
                        "enabled in your world.",
                        first, fallback_port)};
}

// Only blocking rows can fail the report; an empty list passes.
bool all_passed(const std::vector<VerifyCheck>& checks) {
    for (const VerifyCheck& c : checks) {
        if (c.blocking && !c.passed) return false;
    }
    return true;
}

namespace {

/// What the checks look at. It is all gathered before the first row is made, in the order
/// in which the lookups log and run their child processes.
struct VerifyFacts {
    // The fields up to foundry_entry are set by gather_config_facts; the four entry flags stay
    // false when the document could not be read.
    bool config_exists = false;
    bool config_readable = false;
    bool quorvel_entry = false;
    bool notebooklm_entry = false;
    bool notion_entry = false;
    bool foundry_entry = false;
    /// Made only when Obsidian is chosen and the configuration was read.
    std::vector<VaultRecord> vaults;

    bool notebooklm_found = false;
    std::optional<std::string> notebooklm_path;
    // Stays false, with no text, when nlm_login_check gives no result.
    bool nlm_signed_in = false;
    std::optional<std::string> nlm_text;
    bool quorvel_signed_in = false;
    std::optional<std::string> quorvel_text;
    bool notion_signed_in = false;
    bool foundry_script_found = false;
    std::optional<std::string> foundry_script_path;
    bool foundry_module = false;
    bool bridge_connected = false;
    std::optional<std::string> bridge_text;

    /// Looked up only when Foundry is chosen.
    bool foundry_data_found = false;
    // Set from foundry_data_dir_string even when no folder was found, so the row may carry a
    // detail while failing.
    std::optional<std::string> foundry_data_text;
    // Set only when the data folder was found.
    std::optional<std::string> foundry_module_path;

    /// Named in the Quorvel sign-in hint.
    std::string quorvel_web_host;
};

/// The configuration file and the entries in it, then the vault records.
void gather_config_facts(const std::optional<fs::path>& path, const TavrinSettings& settings,
                         const BuildConfig& config, VerifyFacts& facts) {
    facts.config_exists = path && path_exists(*path);
    // A missing file counts as readable, so only the exists row fails for it rather than two rows.
    facts.config_readable = !facts.config_exists;
    Json document;
    const TakeApartAtExit tree(document);
    bool have_document = false;
    if (facts.config_exists) {
        auto read = read_claude_config(*path);
        // A failed read is logged, leaves the file unreadable and gives no document, so every
        // entry check after it fails.
        if (!read) {
            append_log("WARN", "Config read failed during verify: " + read.error());
        } else {
            facts.config_readable = true;
            document = std::move(*read);
            have_document = true;
        }
    }
    const Json* servers = have_document ? server_entries(document) : nullptr;
    facts.quorvel_entry = quorvel_entry_ok(servers, config.quorvel_mcp_url);
    facts.notebooklm_entry = has_server(servers, kNotebooklmServerKey);
    facts.notion_entry = has_server(servers, kNotionServerKey);
    facts.foundry_entry = has_server(servers, kFoundryServerKey);
    // Without a read document, or with Obsidian not chosen, no vault rows appear at all.
    if (!have_document || !settings.companions.obsidian) return;
    const std::vector<ObsidianVaultSelection>& vaults = settings.obsidian.vaults;
    // The keys are index-aligned with the vaults; each is moved out into its record below.
    std::vector<std::string> keys = vault_server_keys(vaults);
    for (size_t i = 0; i < vaults.size(); ++i) {
        std::string expanded = expand_home(vaults[i].path);
        bool found = path_exists(fs::path(expanded));
        bool present = has_server(servers, keys[i]);
        // Braced order follows VaultRecord: key, path, entry_present, path_exists.
        facts.vaults.push_back({std::move(keys[i]), std::move(expanded), present, found});
    }
}

/// The installed tools, the stored sign-ins and the bridge probe, whatever is chosen.
void gather_tool_facts(const AppHandle& app, const TavrinSettings& settings,
                       const BuildConfig& config, VerifyFacts& facts) {
    // Runs whatever companions are chosen; rows for unchosen ones are dropped later, not these
    // lookups.
    const std::optional<fs::path> notebooklm_mcp = find_notebooklm_mcp(app);
    facts.notebooklm_found = notebooklm_mcp.has_value();
    facts.notebooklm_path = optional_path_text(notebooklm_mcp);
    if (auto login = nlm_login_check(app)) {
        facts.nlm_signed_in = login->connected;
        facts.nlm_text = non_empty(std::move(login->message));
    }
    AuthStatus quorvel = has_local_tokens(config.quorvel_mcp_url);
    facts.quorvel_signed_in = quorvel.connected;
    facts.quorvel_text = non_empty(std::move(quorvel.message));
    // Only Notion's connected flag is kept; its message never reaches a row.
    facts.notion_signed_in = has_local_tokens(config.notion_mcp_url).connected;
    const std::optional<fs::path> foundry_script = find_foundry_server_script(app);
    facts.foundry_script_found = foundry_script.has_value();
    facts.foundry_script_path = optional_path_text(foundry_script);
    facts.foundry_module = foundry_module_installed();
    // No fallback_port is passed, so the declaration's default supplies the second port.
    BridgeProbe bridge = probe_foundry_bridge(settings.foundry.host, settings.foundry.port);
    facts.bridge_connected = bridge.connected;
    facts.bridge_text = std::move(bridge.text);
}

/// Foundry's data folder, for its own check and the module's detail.
void gather_foundry_data_facts(VerifyFacts& facts) {
    const std::optional<fs::path> data_dir = find_foundry_data_dir();
    facts.foundry_data_found = data_dir.has_value();
    facts.foundry_data_text = foundry_data_dir_string();
    // The module path is derived from the found folder only, so without one the module row has no
    // detail.
    if (data_dir) facts.foundry_module_path = path_text(foundry_module_dir(*data_dir));
}

VerifyFacts gather_facts(const AppHandle& app, const TavrinSettings& settings,
                         const std::optional<fs::path>& config_path) {
    // The web host is copied first; every hint is formatted with it in row_check.
    const BuildConfig& config = app.config();
    VerifyFacts facts;
    facts.quorvel_web_host = config.quorvel_web_host;
    // Config facts, then tool facts, then Foundry data, matching the order of the logs and child
    // processes.
    gather_config_facts(config_path, settings, config, facts);
    gather_tool_facts(app, settings, config, facts);
    if (settings.companions.foundry) gather_foundry_data_facts(facts);
    return facts;
}

/// One check of the fixed list: shown always or when its companion is chosen, its outcome
/// and detail read from the facts.
struct CheckRow {
    // A member of CompanionFlags; the row appears only when that flag is true in the settings.
    bool CompanionFlags::*shown_for;  // null: always shown
    const char* id;
    const char* label;
    // Member pointers into VerifyFacts pick the outcome and detail, so one table serves every row.
    bool VerifyFacts::*passed;
    std::optional<std::string> VerifyFacts::*detail;  // null: no detail
    /// A "{}" in the hint stands for the host of the Quorvel web application.
    const char* fix_hint;
    // Only the foundry-bridge row sets this false.
    bool blocking = true;
};

// The order here is the order of the report; vault rows always come after all of these.
const CheckRow kCheckRows[] = {
    {nullptr, "config-exists", "Claude Desktop config file exists", &VerifyFacts::config_exists,
     nullptr, "Run Repair Installation to create the config file."},
    {nullptr, "config-readable", "Claude Desktop config is valid JSON",
     &VerifyFacts::config_readable, nullptr,
     "Back up and fix invalid JSON, then run Repair Installation."},
    {nullptr, "quorvel-entry", "quorvel-ai MCP entry is configured for OAuth",
     &VerifyFacts::quorvel_entry, nullptr,
     "Run the Quorvel setup step again to write the MCP config."},
    {nullptr, "quorvel-auth", "Quorvel OAuth login appears valid", &VerifyFacts::quorvel_signed_in,
     &VerifyFacts::quorvel_text, "Click Connect Quorvel Account and sign in at {}."},

    {&CompanionFlags::notebooklm, "notebooklm-entry", "notebooklm-mcp MCP entry is configured",
     &VerifyFacts::notebooklm_entry, nullptr,
     "Run Repair Installation to reinstall NotebookLM MCP."},
    {&CompanionFlags::notebooklm, "notebooklm-binary", "NotebookLM MCP executable exists",
     &VerifyFacts::notebooklm_found, &VerifyFacts::notebooklm_path,
     "Run Repair Installation to download NotebookLM MCP."},
    {&CompanionFlags::notebooklm, "notebooklm-auth", "NotebookLM Google login appears valid",
     &VerifyFacts::nlm_signed_in, &VerifyFacts::nlm_text,
     "Click Connect Google / NotebookLM and complete login in your browser."},

    {&CompanionFlags::notion, "notion-entry", "notion MCP entry is configured",
     &VerifyFacts::notion_entry, nullptr, "Connect Notion in the companion setup step."},
    {&CompanionFlags::notion, "notion-auth", "Notion OAuth session appears valid",
     &VerifyFacts::notion_signed_in, nullptr,
     "Click Connect Notion and complete OAuth in your browser."},

    {&CompanionFlags::foundry, "foundry-data", "Foundry VTT user data folder detected",
     &VerifyFacts::foundry_data_found, &VerifyFacts::foundry_data_text,
     "Install Foundry VTT, launch it once, then install the MCP Bridge module."},
    {&CompanionFlags::foundry, "foundry-entry", "foundry-mcp MCP entry is configured",
     &VerifyFacts::foundry_entry, nullptr, "Install the Foundry MCP server in companion setup."},
    {&CompanionFlags::foundry, "foundry-binary", "Foundry MCP server files exist",
     &VerifyFacts::foundry_script_found, &VerifyFacts::foundry_script_path,
     "Re-download the Foundry MCP server from companion setup."},
    {&CompanionFlags::foundry, "foundry-module", "Foundry MCP Bridge module is installed",
     &VerifyFacts::foundry_module, &VerifyFacts::foundry_module_path,
     "Click Install Foundry module in companion setup, then enable it in each world."},
    {&CompanionFlags::foundry, "foundry-bridge",
     "Foundry MCP server listening (optional \u2014 after Claude restart)",
     &VerifyFacts::bridge_connected, &VerifyFacts::bridge_text,
     "Restart Claude Desktop, open Foundry with the MCP Bridge module enabled in your world, "
     "then verify again.",
     false},
};

VerifyCheck row_check(const CheckRow& row, const VerifyFacts& facts) {
    // A null detail member gives no detail; hints without "{}" simply ignore the host argument.
    return check(row.id, row.label, facts.*row.passed,
                 row.detail ? facts.*row.detail : std::nullopt,
                 fmt::format(fmt::runtime(row.fix_hint), facts.quorvel_web_host), row.blocking);
}

}  // namespace

VerifyReport run_verification(const AppHandle& app, const TavrinSettings& settings) {
    VerifyReport report;
    // May be empty, in which case config_exists is false and the first row fails.
    report.config_path = claude_desktop_config_path();
    const VerifyFacts facts = gather_facts(app, settings, report.config_path);
    for (const CheckRow& row : kCheckRows) {
        if (row.shown_for == nullptr || settings.companions.*row.shown_for) {
            report.checks.push_back(row_check(row, facts));
        }
    }
    for (const VaultRecord& vault : facts.vaults) {
        // The entry row carries the vault's path as its detail; the path row carries none, since
        // its label already names it.
        report.checks.push_back(check("obsidian-entry-" + vault.key,
                                      vault.key + " MCP entry is configured", vault.entry_present,
                                      vault.path, "Re-run companion setup for Obsidian vaults."));
        report.checks.push_back(check("obsidian-path-" + vault.key,
                                      "Vault path exists (" + vault.path + ")", vault.path_exists,
                                      std::nullopt,
                                      "Update the vault path or remove it from Obsidian setup."));
    }
    // Recomputed from the final list, vault rows included.
    report.all_passed = all_passed(report.checks);
    return report;
}

}  // namespace tavrin
