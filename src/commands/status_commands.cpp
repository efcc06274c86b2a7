#include "commands/status_commands.hpp"

#include "claude/claude_config.hpp"
#include "commands/records.hpp"
#include "deps/runtime.hpp"
#include "foundry/locations.hpp"

namespace tavrin {

void cmd_get_dependency_status(Invoke& call) {
    call.respond(to_json_text(dependency_status(*call.app())));
}

void cmd_get_system_info(Invoke& call) {
    const AppHandle& app = *call.app();
    SystemInfo info;
    info.claude_installed = claude_desktop_installed(app);
    info.claude_config_path = claude_desktop_config_path();
    info.claude_download_url = app.config().claude_download_url;
    call.respond(to_json_text(info));
}

void cmd_check_claude_desktop(Invoke& call) {
    const AppHandle& app = *call.app();
    ClaudeDesktopStatus status;
    status.installed = claude_desktop_installed(app);
    status.config_path = claude_desktop_config_path();
    status.download_url = app.config().claude_download_url;
    call.respond(to_json_text(status));
}

void cmd_check_foundry_installed(Invoke& call) {
    respond_bool(call, find_foundry_server_script(*call.app()).has_value());
}

void cmd_check_foundry_module_installed(Invoke& call) { respond_bool(call, foundry_module_installed()); }

void cmd_check_foundry_data_detected(Invoke& call) {
    bool found = find_foundry_data_dir().has_value();
    std::optional<std::filesystem::path> folder;
    if (auto text = foundry_data_dir_string()) folder = *text;
    call.resolve(to_json_text(FoundryDataStatus{found, folder}));
}

}  // namespace tavrin
