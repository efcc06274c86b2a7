#pragma once
// The access rules for the shell's own commands ("plugin:" + plugin + "|" + name) and the
// argument checks of the two link-opening commands. The program's own commands carry no
// prefix and are never checked here.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app_context.hpp"

namespace tavrin {

/// Where a call comes from.
struct CallOrigin {
    std::string_view window_label;
    std::string_view webview_label;
    bool local_page = false;  // one of the application's own pages
};

/// A parsed "plugin:<plugin>|<name>" command.
struct PluginCommand {
    std::string plugin;
    std::string name;
};

/// Splits a shell command name; nothing when `command` has no "plugin:" prefix or no "|".
std::optional<PluginCommand> parse_plugin_command(std::string_view command);

/// Allows the call only when a grant covers that exact command, its window pattern matches
/// the calling window (and webview, when it names any) and the calling page is local; a
/// denied command is refused whatever grants it. The error is the refusal text.
Result<void> check_plugin_access(const AppContext& context, std::string_view command,
                                 const CallOrigin& origin);

/// True when a URL pattern ('*' matches any run of characters) covers the whole URL.
bool url_pattern_matches(std::string_view pattern, std::string_view url);
/// True when an allowed entry of the scope covers the URL and no denied entry does.
bool scope_allows_url(const Scope& scope, std::string_view url);

/// The link pattern the shell plugin's "open" setting selects: true gives the default
/// pattern, a text is a pattern of its own, anything else allows nothing.
std::optional<std::string> shell_open_pattern(const nlohmann::json& shell_settings);
/// The default pattern: "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+".
inline constexpr std::string_view kDefaultShellOpenPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
/// Checks the `path` argument of "plugin:shell|open" against the plugin settings.
Result<void> check_shell_open(const nlohmann::json& shell_settings, std::string_view path);

}  // namespace tavrin
