#pragma once
// The shape of the constants the asset packer generates from config/ when the program is
// built. `build_app_context` turns them into the AppContext.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_context.hpp"

namespace tavrin {

struct GrantSource {
    std::string_view command;  // "plugin:" + plugin + "|" + name
    bool local_origin = true;
    std::vector<std::string_view> windows;
    std::vector<std::string_view> webviews;
};

struct ScopeSource {
    std::string_view plugin;
    std::string_view json;  // {"allow": [...], "deny": [...]}
};

struct ManifestSource {
    std::string_view group;
    std::string_view json;
};

struct ContextSource {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view description;
    std::vector<std::string_view> authors;
    std::string_view package_name;
    std::vector<WindowConfig> windows;
    std::string_view frontend_dist;
    std::string_view dev_url;
    std::vector<std::string_view> bundle_icons;
    std::string_view plugins_json;
    std::optional<std::string_view> csp;
    std::optional<std::string_view> dev_csp;
    std::span<const uint8_t> icon_rgba;
    uint32_t icon_width = 0;
    uint32_t icon_height = 0;
    std::vector<ManifestSource> manifests;
    std::vector<GrantSource> allowed_commands;
    std::vector<GrantSource> denied_commands;
    std::vector<ScopeSource> global_scopes;
};

/// The generated constants (defined in the generated context data).
ContextSource generated_context_source();
/// Builds the context from any source; `build_app_context` passes the generated one.
Result<AppContext> build_app_context_from(const ContextSource& source, AssetStore assets);

}  // namespace tavrin
