#pragma once
// The result records that commands produce. Their JSON forms (compact, keys in order,
// absent optionals as null; the three two-member records as two-element arrays) are
// written by records.cpp; commands/respond.hpp answers a call with them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace tavrin {

/// Whether a sign-in is stored (or valid), with the message the page shows.
struct AuthStatus {
    bool connected = false;
    std::string message;

    bool operator==(const AuthStatus&) const = default;
};

/// Whether Foundry's user data folder was found, and the folder.
struct FoundryDataStatus {
    bool found = false;
    std::optional<std::filesystem::path> folder;

    bool operator==(const FoundryDataStatus&) const = default;
};

/// The installed Foundry MCP server: its entry script and its version.
struct FoundryServerInstall {
    std::filesystem::path script;
    std::string version;

    bool operator==(const FoundryServerInstall&) const = default;
};

struct LogTail {
    std::string content;
    uint64_t offset = 0;
    std::optional<std::filesystem::path> path;
};

struct ClaudeDesktopStatus {
    bool installed = false;
    std::optional<std::filesystem::path> config_path;
    std::string download_url;
};

struct SystemInfo {
    std::string platform = "macos";
    bool claude_installed = false;
    std::optional<std::filesystem::path> claude_config_path;
    std::string claude_download_url;
};

struct ObsidianVault {
    std::string id;
    std::string path;
    std::string name;
    bool exists = false;
};

struct VerifyCheck {
    std::string id;
    std::string label;
    bool passed = false;
    std::optional<std::string> detail;
    std::optional<std::string> fix_hint;
    bool blocking = false;
};

struct VerifyReport {
    bool all_passed = false;
    std::vector<VerifyCheck> checks;
    std::optional<std::filesystem::path> config_path;
};

struct DependencyStatus {
    bool node_ready = false;
    std::optional<std::filesystem::path> npx_path;
    bool uv_ready = false;
    std::optional<std::filesystem::path> uv_path;
    bool notebooklm_ready = false;
    std::optional<std::filesystem::path> notebooklm_mcp_path;
    std::optional<std::filesystem::path> nlm_path;
    std::vector<std::string> details;
};

struct DependencyInstallResult {
    DependencyStatus status;
    std::vector<std::string> messages;
};

struct ConfigWriteResult {
    std::filesystem::path config_path;
    std::optional<std::filesystem::path> backup_path;
    bool created = false;
};

// ---- JSON forms: compact, keys in the order of the fields above, absent optionals as null.
// The configuration, backup and tool paths of ClaudeDesktopStatus, SystemInfo,
// VerifyReport, DependencyStatus and ConfigWriteResult must be valid UTF-8, else the
// writer fails with "path contains invalid UTF-8 characters". Every other text is written
// with invalid UTF-8 sequences replaced by U+FFFD.

std::string to_json_text(const LogTail& tail);
Result<std::string> to_json_text(const ClaudeDesktopStatus& status);
Result<std::string> to_json_text(const SystemInfo& info);
std::string to_json_text(const ObsidianVault& vault);
std::string to_json_text(const std::vector<ObsidianVault>& vaults);
std::string to_json_text(const VerifyCheck& check);
Result<std::string> to_json_text(const VerifyReport& report);
Result<std::string> to_json_text(const DependencyStatus& status);
/// {"status":{...},"messages":[...]}.
Result<std::string> to_json_text(const DependencyInstallResult& result);
Result<std::string> to_json_text(const ConfigWriteResult& result);
/// [connected, message].
std::string to_json_text(const AuthStatus& status);
/// [found, folder or null].
std::string to_json_text(const FoundryDataStatus& status);
/// [script path, version].
std::string to_json_text(const FoundryServerInstall& install);

/// Appends the JSON object of a DependencyStatus to `out`; on failure `out` is unchanged.
Result<void> serialize_dependency_status(const DependencyStatus& status, std::string& out);

}  // namespace tavrin
