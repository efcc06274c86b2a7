#pragma once
// The result records that commands answer with, and the shared pairs. Their JSON forms
// (compact, keys in order, absent optionals as null) are written by records.cpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace tavrin {

/// [connected, message].
using AuthStatus = std::pair<bool, std::string>;
/// [found, Foundry data folder].
using FoundryDataStatus = std::pair<bool, std::optional<std::filesystem::path>>;
/// [server script path, version].
using FoundryServerInstall = std::pair<std::filesystem::path, std::string>;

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

}  // namespace tavrin
