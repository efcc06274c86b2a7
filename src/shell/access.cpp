/*
 * Decides whether a page's call may run and whether a link may be opened. A command is allowed
 * when an allow entry has a grant covering the calling window or webview and no deny entry covers
 * that origin. A refusal names the manifest permissions that list the command, found by splitting
 * "plugin:{plugin}|{command}". URL scopes are checked by glob against allow and deny entries. The
 * shell plugin's open setting gives a regular expression that must match from the start of the
 * path.
 */
#include "shell/access.hpp"

#include <fmt/format.h>

#include <regex>

namespace tavrin {

// "plugin:fs|read_file" gives plugin "fs" and name "read_file". The split is at the first bar; a
// command without the prefix or a bar is not a plugin command.
std::optional<PluginCommand> parse_plugin_command(std::string_view command) {
    static constexpr std::string_view prefix = "plugin:";
    if (!command.starts_with(prefix)) return std::nullopt;
    std::string_view rest = command.substr(prefix.size());
    size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

namespace {

bool grant_covers(const CommandGrant& grant, const CallOrigin& origin) {
    // A grant for local pages never covers a remote page, whatever its labels.
    if (grant.local_origin && !origin.local_page) return false;
    bool window_ok = false;
    // Either label may match. A grant whose two pattern lists are both empty covers nothing.
    for (const LabelPattern& pattern : grant.windows) {
        window_ok = window_ok || pattern.matches(origin.window_label);
    }
    bool webview_ok = false;
    for (const LabelPattern& pattern : grant.webviews) {
        webview_ok = webview_ok || pattern.matches(origin.webview_label);
    }
    return window_ok || webview_ok;
}

bool any_grant_covers(const std::vector<CommandGrant>& grants, const CallOrigin& origin) {
    for (const CommandGrant& grant : grants) {
        if (grant_covers(grant, origin)) return true;
    }
    return false;
}

// The permissions of the manifests that would allow the command, for the refusal text.
std::vector<std::string> permissions_for(const AppContext& context, const PluginCommand& command) {
    std::vector<std::string> names;
    for (const PermissionManifest& manifest : context.manifests) {
        // A manifest counts when its group is the plugin itself or "core:" followed by the plugin.
        if (manifest.group != command.plugin && manifest.group != "core:" + command.plugin) continue;
        // Parsed without exceptions; invalid JSON does not give an object, so the manifest is
        // skipped.
        auto json = nlohmann::json::parse(manifest.json, nullptr, false);
        if (!json.is_object()) continue;
        for (const auto& known : json.value("commands", nlohmann::json::array())) {
            if (known.is_string() && known.get<std::string>() == command.name) {
                // Underscores become dashes: command "read_file" in group "fs" gives
                // "fs:allow-read-file".
                std::string permission = "allow-" + command.name;
                std::replace(permission.begin(), permission.end(), '_', '-');
                names.push_back(manifest.group + ":" + permission);
            }
        }
    }
    return names;
}

}  // namespace

Result<void> check_plugin_access(const AppContext& context, std::string_view command,
                                 const CallOrigin& origin) {
    const AccessList& access = context.access;
    auto denied = access.denied_commands.find(command);
    // A covering deny wins even when an allow entry also covers the origin.
    bool refused = denied != access.denied_commands.end() && any_grant_covers(denied->second, origin);
    auto allowed = access.allowed_commands.find(command);
    if (!refused && allowed != access.allowed_commands.end() &&
        any_grant_covers(allowed->second, origin)) {
        return {};
    }
    auto parsed = parse_plugin_command(command);
    std::vector<std::string> permissions;
    // Commands that are not plugin commands get no permission list and take the first refusal
    // text.
    if (parsed) permissions = permissions_for(context, *parsed);
    if (permissions.empty()) {
        return fail(fmt::format("{} not allowed: no permission of this shell grants it", command));
    }
    return fail(fmt::format("{} not allowed. Permissions associated with this command: {}", command,
                            fmt::join(permissions, ", ")));
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
    return glob_match(pattern, url, false);
}

bool scope_allows_url(const Scope& scope, std::string_view url) {
    auto covers = [&](const std::vector<nlohmann::json>& entries) {
        for (const auto& entry : entries) {
            if (!entry.is_object()) continue;
            auto found = entry.find("url");
            if (found != entry.end() && found->is_string() &&
                url_pattern_matches(found->get<std::string>(), url)) {
                return true;
            }
        }
        return false;
    };
    // Entries that are not objects or lack a string "url" are ignored. A URL is refused when no
    // allow entry matches it, or when any deny entry does.
    return covers(scope.allow) && !covers(scope.deny);
}

std::optional<std::string> shell_open_pattern(const nlohmann::json& shell_settings) {
    if (!shell_settings.is_object()) return std::nullopt;
    auto open = shell_settings.find("open");
    if (open == shell_settings.end()) return std::nullopt;
    // `true` gives the default pattern; `false` or a value of any other type turns opening off.
    if (open->is_boolean() && open->get<bool>()) return std::string(kDefaultShellOpenPattern);
    if (open->is_string()) return open->get<std::string>();
    return std::nullopt;
}

Result<void> check_shell_open(const nlohmann::json& shell_settings, std::string_view path) {
    auto pattern = shell_open_pattern(shell_settings);
    if (!pattern) return fail("Opening links is turned off in the shell plugin's settings.");
    bool matched = false;
    try {
        // A new regex is compiled on each call, so a pattern that does not compile gives the error
        // below every time.
        std::regex expression(*pattern, std::regex::ECMAScript);
        matched = std::regex_search(path.begin(), path.end(), expression,
                                    std::regex_constants::match_continuous);
    } catch (const std::regex_error&) {
        return fail(fmt::format("The shell plugin's link pattern {} is not a valid pattern.", *pattern));
    }
    if (!matched) {
        return fail(fmt::format("Not allowed to open \"{}\": it does not match the link pattern {}",
                                path, *pattern));
    }
    return {};
}

}  // namespace tavrin
