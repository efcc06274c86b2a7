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
#include "signin/oauth.hpp"
#include "support/file_descriptor.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr auto kProbeTimeout = std::chrono::milliseconds(750);

/// A vault of the settings as the checks see it.
struct VaultRecord {
    std::string key;
    std::string path;
    bool entry_present = false;
    bool path_exists = false;
};

/// The "mcpServers" object when the document is an object holding a non-empty one.
const Json* server_entries(const Json& document) {
    if (!document.is_object()) return nullptr;
    auto servers = document.find("mcpServers");
    if (servers == document.end() || !servers->is_object() || servers->empty()) return nullptr;
    return &*servers;
}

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
    if (servers == nullptr) return false;
    auto entry = servers->find("quorvel-ai");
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
    if (env != entry->end() && env->is_object() && env->contains("AUTH_HEADER")) return false;

    auto command = entry->find("command");
    if (command == entry->end() || !command->is_string()) return false;
    const auto& program = command->get_ref<const std::string&>();
    if (ends_with_any(program, {"/node", "\\node.exe"})) return has_npx_cli;
    return ends_with_any(program, {"/npx", "\\npx.cmd"}) || program == "npx";
}

VerifyCheck check(std::string id, std::string label, bool passed, std::optional<std::string> detail,
                  std::string fix_hint, bool blocking = true) {
    return VerifyCheck{std::move(id),     std::move(label),    passed,
                       std::move(detail), std::move(fix_hint), blocking};
}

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
        return fmt::format("::{:x}:{:x}", (bytes[12] << 8) | bytes[13],
                           (bytes[14] << 8) | bytes[15]);
    }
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
    parsed.v6 = true;
    if (::inet_pton(AF_INET6, trimmed.c_str(), parsed.bytes) == 1) return parsed;
    return loopback;
}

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
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&storage), length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd waiting{socket.get(), POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

uint16_t bridge_probe_port(uint16_t configured) {
    return configured == 0 ? kFoundryDefaultPort : configured;
}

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
    return {false,
            fmt::format("Foundry MCP server is not listening on {} or {}. Restart Claude Desktop "
                        "so it loads foundry-mcp, then open Foundry with the MCP Bridge module "
                        "enabled in your world.",
                        first, fallback_port)};
}

bool all_passed(const std::vector<VerifyCheck>& checks) {
    for (const VerifyCheck& c : checks) {
        if (c.blocking && !c.passed) return false;
    }
    return true;
}

VerifyReport run_verification(const AppHandle& app, const TavrinSettings& settings) {
    const BuildConfig& config = app.config();
    VerifyReport report;
    report.config_path = claude_desktop_config_path();

    bool exists = report.config_path && path_exists(*report.config_path);
    bool readable = !exists;
    std::optional<Json> document;
    std::vector<VaultRecord> vaults;
    if (exists) {
        auto read = read_claude_config(*report.config_path);
        if (!read) {
            append_log("WARN", "Config read failed during verify: " + read.error());
        } else {
            readable = true;
            document = std::move(*read);
        }
    }
    const Json* servers = document ? server_entries(*document) : nullptr;
    const bool quorvel_entry = quorvel_entry_ok(servers, config.quorvel_mcp_url);
    if (document && settings.companions.obsidian) {
        std::vector<std::string> keys;
        for (const auto& vault : settings.obsidian.vaults) {
            std::string key = vault_server_key(vault.path, keys);
            keys.push_back(key);
            std::string path = expand_home(vault.path);
            bool path_found = path_exists(fs::path(path));
            vaults.push_back({key, std::move(path), has_server(servers, key), path_found});
        }
    }

    const std::optional<fs::path> notebooklm_mcp = find_notebooklm_mcp(app);
    bool nlm_valid = false;
    std::string nlm_text;
    if (auto login = nlm_login_check(app)) std::tie(nlm_valid, nlm_text) = *login;
    const AuthStatus quorvel_auth = has_local_tokens(config.quorvel_mcp_url);
    const bool notion_connected = has_local_tokens(config.notion_mcp_url).first;
    const std::optional<fs::path> foundry_script = find_foundry_server_script(app);
    const bool foundry_module = foundry_module_installed();
    const BridgeProbe bridge = probe_foundry_bridge(settings.foundry.host, settings.foundry.port);

    auto& checks = report.checks;
    checks.push_back(check("config-exists", "Claude Desktop config file exists", exists,
                           std::nullopt, "Run Repair Installation to create the config file."));
    checks.push_back(check("config-readable", "Claude Desktop config is valid JSON", readable,
                           std::nullopt,
                           "Back up and fix invalid JSON, then run Repair Installation."));
    checks.push_back(check("quorvel-entry", "quorvel-ai MCP entry is configured for OAuth",
                           quorvel_entry, std::nullopt,
                           "Run the Quorvel setup step again to write the MCP config."));
    checks.push_back(
        check("quorvel-auth", "Quorvel OAuth login appears valid", quorvel_auth.first,
              non_empty(quorvel_auth.second),
              "Click Connect Quorvel Account and sign in at " + config.quorvel_web_host + "."));
    if (settings.companions.notebooklm) {
        checks.push_back(check("notebooklm-entry", "notebooklm-mcp MCP entry is configured",
                               has_server(servers, "notebooklm-mcp"), std::nullopt,
                               "Run Repair Installation to reinstall NotebookLM MCP."));
        checks.push_back(check("notebooklm-binary", "NotebookLM MCP executable exists",
                               notebooklm_mcp.has_value(), optional_path_text(notebooklm_mcp),
                               "Run Repair Installation to download NotebookLM MCP."));
        checks.push_back(
            check("notebooklm-auth", "NotebookLM Google login appears valid", nlm_valid,
                  non_empty(nlm_text),
                  "Click Connect Google / NotebookLM and complete login in your browser."));
    }
    if (settings.companions.notion) {
        checks.push_back(check("notion-entry", "notion MCP entry is configured",
                               has_server(servers, "notion"), std::nullopt,
                               "Connect Notion in the companion setup step."));
        checks.push_back(check("notion-auth", "Notion OAuth session appears valid",
                               notion_connected, std::nullopt,
                               "Click Connect Notion and complete OAuth in your browser."));
    }
    if (settings.companions.foundry) {
        const std::optional<fs::path> data_dir = find_foundry_data_dir();
        checks.push_back(
            check("foundry-data", "Foundry VTT user data folder detected", data_dir.has_value(),
                  foundry_data_dir_string(),
                  "Install Foundry VTT, launch it once, then install the MCP Bridge module."));
        checks.push_back(check("foundry-entry", "foundry-mcp MCP entry is configured",
                               has_server(servers, "foundry-mcp"), std::nullopt,
                               "Install the Foundry MCP server in companion setup."));
        checks.push_back(check("foundry-binary", "Foundry MCP server files exist",
                               foundry_script.has_value(), optional_path_text(foundry_script),
                               "Re-download the Foundry MCP server from companion setup."));
        std::optional<std::string> module_detail;
        if (data_dir) module_detail = path_text(foundry_module_dir(*data_dir));
        checks.push_back(check(
            "foundry-module", "Foundry MCP Bridge module is installed", foundry_module,
            module_detail,
            "Click Install Foundry module in companion setup, then enable it in each world."));
        checks.push_back(check(
            "foundry-bridge", "Foundry MCP server listening (optional \u2014 after Claude restart)",
            bridge.connected, bridge.text,
            "Restart Claude Desktop, open Foundry with the MCP Bridge module enabled in "
            "your world, then verify again.",
            false));
    }
    if (settings.companions.obsidian) {
        for (const VaultRecord& vault : vaults) {
            checks.push_back(check("obsidian-entry-" + vault.key,
                                   vault.key + " MCP entry is configured", vault.entry_present,
                                   vault.path, "Re-run companion setup for Obsidian vaults."));
            checks.push_back(check("obsidian-path-" + vault.key,
                                   "Vault path exists (" + vault.path + ")", vault.path_exists,
                                   std::nullopt,
                                   "Update the vault path or remove it from Obsidian setup."));
        }
    }
    report.all_passed = all_passed(checks);
    return report;
}

}  // namespace tavrin
