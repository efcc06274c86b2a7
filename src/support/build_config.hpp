#pragma once
// Build-time configuration values: service addresses, digests, package names and the two
// platform paths. The product uses the compiled-in defaults; tests and tavrin-invoke may
// replace single values through the headless shell.
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

struct BuildConfig {
    std::string quorvel_mcp_url;
    std::string quorvel_web_host;
    std::string notion_mcp_url;
    std::string claude_download_url;
    std::string node_dist_base;
    std::string node_archive_sha256;
    std::string uv_release_base;
    std::string github_api_base;
    std::string github_base;
    std::string foundry_mcp_owner;
    std::string mcpvault_package;
    std::string claude_app_path;
    std::string opener;

    /// The values this build was configured with.
    static const BuildConfig& defaults();
    /// Every key, in the order of the struct, with its compiled-in default.
    static std::vector<std::pair<std::string, std::string>> keys_with_defaults();
    /// Replaces one value by key; false when the key is not known.
    bool set(std::string_view key, std::string value);
};

}  // namespace tavrin
