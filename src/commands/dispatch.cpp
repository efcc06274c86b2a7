/*
 * Maps each command name the page invokes to its body and to how it runs. `dispatch_command` scans
 * the fixed table, and `dispatch_from` does the same over any table. A Main entry runs on the
 * thread the shell called from. A Task entry moves its `Invoke` into a `shared_ptr` that the
 * spawned closure owns, so the call outlives the handler's return. Every body runs inside
 * `run_body`, so an escaping exception of any type becomes a rejection rather than ending the
 * program.
 */
#include "commands/dispatch.hpp"

#include <array>
#include <memory>

#include "commands/config_commands.hpp"
#include "commands/core_commands.hpp"
#include "commands/foundry_commands.hpp"
#include "commands/open_commands.hpp"
#include "commands/setup_commands.hpp"
#include "commands/signin_commands.hpp"
#include "commands/status_commands.hpp"
#include "shell/runtime.hpp"

namespace tavrin {

namespace {

// Lookup stops at the first entry whose name matches, so a second entry with the same name would
// never run. Task entries are handed to `app->spawn` by `dispatch_from`; the others run inline
// before the handler returns.
constexpr auto kCommands = std::to_array<CommandSpec>({
    {"detect_platform", RunMode::Main, cmd_detect_platform},
    {"get_selections", RunMode::Main, cmd_get_selections},
    {"save_selections", RunMode::Main, cmd_save_selections},
    {"get_logs", RunMode::Main, cmd_get_logs},
    {"get_log_tail", RunMode::Main, cmd_get_log_tail},
    {"get_system_info", RunMode::Main, cmd_get_system_info},
    {"check_claude_desktop", RunMode::Main, cmd_check_claude_desktop},
    {"restart_claude_desktop", RunMode::Main, cmd_restart_claude_desktop},
    {"get_dependency_status", RunMode::Main, cmd_get_dependency_status},
    {"detect_obsidian_vaults", RunMode::Main, cmd_detect_obsidian_vaults},
    {"install_foundry_mcp", RunMode::Main, cmd_install_foundry_mcp},
    {"install_foundry_module", RunMode::Main, cmd_install_foundry_module},
    {"check_foundry_installed", RunMode::Main, cmd_check_foundry_installed},
    {"check_foundry_module_installed", RunMode::Main, cmd_check_foundry_module_installed},
    {"check_foundry_data_detected", RunMode::Main, cmd_check_foundry_data_detected},
    {"install_dependencies", RunMode::Task, cmd_install_dependencies},
    {"verify_setup", RunMode::Main, cmd_verify_setup},
    {"run_quorvel_oauth", RunMode::Task, cmd_run_quorvel_oauth},
    {"check_quorvel_oauth", RunMode::Main, cmd_check_quorvel_oauth},
    {"disconnect_quorvel_oauth", RunMode::Main, cmd_disconnect_quorvel_oauth},
    {"run_notion_oauth", RunMode::Task, cmd_run_notion_oauth},
    {"check_notion_oauth", RunMode::Main, cmd_check_notion_oauth},
    {"disconnect_notion_oauth", RunMode::Main, cmd_disconnect_notion_oauth},
    {"run_notebooklm_login", RunMode::Main, cmd_run_notebooklm_login},
    {"check_notebooklm_auth", RunMode::Main, cmd_check_notebooklm_auth},
    {"disconnect_notebooklm_auth", RunMode::Main, cmd_disconnect_notebooklm_auth},
    {"save_companion_config", RunMode::Main, cmd_save_companion_config},
    {"save_quorvel_config", RunMode::Main, cmd_save_quorvel_config},
    {"repair_installation", RunMode::Main, cmd_repair_installation},
    {"remove_managed_entries", RunMode::Main, cmd_remove_managed_entries},
    {"open_claude_download", RunMode::Task, cmd_open_claude_download},
    {"open_logs_folder", RunMode::Task, cmd_open_logs_folder},
    {"open_external_url", RunMode::Task, cmd_open_external_url},
});

/// Runs a command's body. An exception that escapes it (an allocation that failed, above
/// all) answers the call with the runtime's description of a panic instead of ending the
/// program; a body that answered before it threw keeps its answer.
void run_body(CommandBody body, Invoke& call) {
    // `catch (...)` takes every thrown type, not only `std::exception`, and `describe_panic` turns
    // it into the rejection text.
    try {
        body(call);
    } catch (...) {
        call.reject(describe_panic(std::current_exception()));
    }
}

}  // namespace

// The span views a static array, so it stays valid for the life of the program.
std::span<const CommandSpec> command_table() { return kCommands; }

bool dispatch_command(Invoke& call) { return dispatch_from(kCommands, call); }

// Linear scan with exact byte comparison, so a name differing in case or with a trailing space is
// not handled and false is returned.
bool dispatch_from(std::span<const CommandSpec> table, Invoke& call) {
    for (const CommandSpec& spec : table) {
        if (spec.name != call.command()) continue;
        if (spec.mode == RunMode::Main) {
            run_body(spec.body, call);
            return true;
        }
        // From here the shared copy is the call to answer: `call` has been moved from, and the
        // closure's copy of `owned` keeps the call alive until the task has run the body.
        auto owned = std::make_shared<Invoke>(std::move(call));
        // The handle is read from `owned` because `call` is now moved-from.
        AppHandlePtr app = owned->app();
        // Copied out of `spec` so the closure captures a plain function pointer rather than a
        // reference to the table entry.
        CommandBody body = spec.body;
        app->spawn([owned, body] { run_body(body, *owned); });
        return true;
    }
    // No entry matched; the shell rejects the call.
    return false;
}

}  // namespace tavrin
