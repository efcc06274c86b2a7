#pragma once
// The compiled-in application context the window shell is built with: identity, the window
// definition, build and plugin settings, the default window icon, the permission manifests,
// the resolved access list and the embedded front end. Read-only once built.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/asset_store.hpp"
#include "support/result.hpp"

namespace tavrin {

/// A semantic version (major.minor.patch[-pre][+build]).
struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre;
    std::string build;

    /// Parses the text form; fails on anything that is not a semantic version.
    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;
    bool operator==(const SemVer&) const = default;
};

/// An absolute URL split into the parts the shell uses.
struct Url {
    std::string text;
    std::string scheme;
    std::string host;
    std::optional<uint16_t> port;
    std::string path;

    /// Parses an absolute URL with a host; fails on anything else.
    static Result<Url> parse(std::string_view text);
    /// "scheme://host[:port]".
    std::string origin() const;
};

/// Glob match of the whole text: '*' matches any run of characters and, when
/// `question_mark_wildcard` is set, '?' any one character.
bool glob_match(std::string_view pattern, std::string_view text, bool question_mark_wildcard);

/// A glob over window or webview labels: '*' any run, '?' one character.
class LabelPattern {
public:
    /// Fails on an empty pattern or characters a label cannot hold.
    static Result<LabelPattern> parse(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return pattern_; }

private:
    std::string pattern_;
};

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = true;  // no position given: centred when created
    bool create = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool shadow = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
};

struct BuildSettings {
    /// The front end's build output, relative to the configuration folder.
    std::string frontend_dist;
    /// Where a development build loads the page from.
    Url dev_url;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::vector<std::string> authors;
    std::string description;
    std::string package_name;
};

/// The default window icon: 8-bit RGBA rows, top to bottom.
struct WindowIcon {
    std::span<const uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

/// One grant of a command: who may call it.
struct CommandGrant {
    bool local_origin = true;  // the application's own pages only
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<size_t> scope;  // command-specific scope, by index
};

/// Allowed and denied values of one scope (JSON objects such as {"url": "https://*"}).
struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

/// The capability resolved into commands, grants and scopes.
struct AccessList {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
    std::vector<Scope> command_scopes;
    std::map<std::string, Scope, std::less<>> global_scopes;  // by plugin name
};

/// A permission manifest of one group, as the shell carries it (JSON text).
struct PermissionManifest {
    std::string group;
    std::string json;
};

struct AppContext {
    std::string product_name;
    SemVer version;
    std::string identifier;
    std::string description;
    std::vector<std::string> authors;
    std::vector<WindowConfig> windows;
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    nlohmann::json plugins;  // plugin name -> settings
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    PackageInfo package;
    WindowIcon default_window_icon;
    AssetStore assets;
    std::vector<PermissionManifest> manifests;
    AccessList access;
};

/// Assembles the context from the compiled-in constants and takes the asset store in.
/// Fails when the version, the development address or a window pattern is malformed.
Result<AppContext> build_app_context(AssetStore assets);
/// The body of the start-up thread: builds the context from the store it is given.
Result<AppContext> context_thread_main(AssetStore assets);

}  // namespace tavrin
