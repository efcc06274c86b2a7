/*
 * Lists, for each command that reads a file placed by something outside the program, where that
 * file sits under a TempHome, the arguments that make the command read it, and the stdout line
 * expected when the file cannot be read. Commands whose failed read becomes an error defer to the
 * caller's `refused`, which receives the file's path. The others expect fixed answers.
 */
#include "support/input_cases.hpp"

#include <nlohmann/json.hpp>

#include "signin/oauth.hpp"

namespace tavrin::testing {

// The text is JSON-encoded so that quotes and newlines are escaped. For example, a"b becomes err
// "a\"b" followed by a newline.
std::string err_line(const std::string& text) { return "err " + nlohmann::json(text).dump() + "\n"; }

fs::path settings_file(const TempHome& home) { return home.app_data() / "tavrin-settings.json"; }

fs::path claude_config_file(const TempHome& home) {
    return home.path() / "Library/Application Support/Claude/claude_desktop_config.json";
}

std::vector<InputCase> unreadable_input_cases(
    const std::function<std::string(const fs::path&)>& refused) {
    // Names a sign-in file as the endpoint's digest plus `suffix`, inside a fixed folder under
    // HOME, so the token file and the lock file differ only in their suffix.
    auto auth_file = [](const char* suffix) {
        return [suffix](const TempHome& home) {
            return home.path() / ".mcp-auth/mcp-remote-0.1.0" /
                   (endpoint_digest(kInputCaseUrl) + suffix);
        };
    };
    // The answer ignores the path it is given.
    auto fixed = [](std::string text) { return [text](const fs::path&) { return text; }; };
    // Only the first two cases pass `refused`. The last case sets `stays` to false, because its
    // lock is expected to be removed by the run.
    return {
        {"load the settings", settings_file, {"get_selections"}, refused},
        {"remove entries from Claude's config", claude_config_file, {"remove_managed_entries"},
         refused},
        {"Obsidian's vault list",
         [](const TempHome& home) {
             return home.path() / "Library/Application Support/obsidian/obsidian.json";
         },
         {"detect_obsidian_vaults"}, fixed("ok []\n")},
        {"Foundry's options",
         [](const TempHome& home) {
             return home.path() / "Library/Application Support/FoundryVTT/Config/options.json";
         },
         {"check_foundry_data_detected"}, fixed("ok [false,null]\n")},
        {"a sign-in token", auth_file("_tokens.json"), {"check_quorvel_oauth"},
         fixed(std::string("ok [false,\"Connect your account for ") + kInputCaseUrl +
               " to store OAuth tokens locally.\"]\n")},
        {"a sign-in lock", auth_file("_lock.json"), {"--setup", "detect_platform"},
         fixed("ok \"macos\"\n"), false},
    };
}

}  // namespace tavrin::testing
