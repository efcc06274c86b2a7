/*
 * Answers the page's status queries. Each command reads one piece of state and answers it as JSON
 * text or a boolean: dependency readiness, Claude Desktop detection, or whether the Foundry server
 * script, module or data folder can be found. The Claude Desktop lookup is shared, so the
 * system-info and Claude Desktop commands report the same detection, configuration path and
 * download URL.
 */
#include "commands/status_commands.hpp"

#include "claude/claude_config.hpp"
#include "commands/respond.hpp"
#include "deps/runtime.hpp"
#include "foundry/locations.hpp"

namespace tavrin {

void cmd_get_dependency_status(Invoke& call) {
    call.respond(to_json_text(dependency_status(*call.app())));
}

namespace {

// What both Claude Desktop commands answer: the detection (one log line), the configuration
// path and the download page.
ClaudeDesktopStatus claude_desktop_status(const AppHandle& app) {
    // Detection is read once, so the record built below carries a single result.
    bool installed = claude_desktop_installed(app);
    return ClaudeDesktopStatus{installed, claude_desktop_config_path(),
                               app.config().claude_download_url};
}

}  // namespace

void cmd_get_system_info(Invoke& call) {
    ClaudeDesktopStatus status = claude_desktop_status(*call.app());
    SystemInfo info;
    info.claude_installed = status.installed;
    // Moving is fine here because the temporary status is not read again after its strings are
    // taken.
    info.claude_config_path = std::move(status.config_path);
    info.claude_download_url = std::move(status.download_url);
    call.respond(to_json_text(info));
}

void cmd_check_claude_desktop(Invoke& call) {
    call.respond(to_json_text(claude_desktop_status(*call.app())));
}

void cmd_check_foundry_installed(Invoke& call) {
    respond_bool(call, find_foundry_server_script(*call.app()).has_value());
}

void cmd_check_foundry_module_installed(Invoke& call) {
    respond_bool(call, foundry_module_installed());
}

void cmd_check_foundry_data_detected(Invoke& call) {
    // The found flag and the folder text come from two separate lookups.
    bool found = find_foundry_data_dir().has_value();
    std::optional<std::filesystem::path> folder;
    // The folder stays empty when the text lookup gives nothing.
    if (auto text = foundry_data_dir_string()) folder = *text;
    call.resolve(to_json_text(FoundryDataStatus{found, folder}));
}

}  // namespace tavrin
