/*
 * Implements the configuration commands, where each cmd_ wrapper runs one private routine on the
 * call's app and hands its Result to respond_record, respond_text or respond_null. Saving makes
 * sure the dependencies are there, gathers the inputs and passes an edit function to
 * update_claude_config. The repair checks dependencies and Foundry, then ends in
 * save_companion_config. Removal edits the file with BackupOrder::BeforeReading. The NotebookLM
 * login runs nlm at most twice. The restart quits Claude, waits two seconds and opens it again.
 */
#include "commands/config_commands.hpp"

#include <chrono>
#include <thread>

#include "claude/claude_config.hpp"
#include "commands/respond.hpp"
#include "deps/installer.hpp"
#include "deps/node_process.hpp"
#include "deps/runtime.hpp"
#include "foundry/locations.hpp"
#include "foundry/release.hpp"
#include "foundry/server_install.hpp"
#include "lib/log.hpp"
#include "settings/settings.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace {

// Options for the osascript and open runs of the restart. Those children share the program's own
// standard streams instead of having them piped.
ProcessOptions inherited_streams() {
    ProcessOptions options;
    options.stdin_mode = Stdio::Inherit;
    options.stdout_mode = Stdio::Inherit;
    options.stderr_mode = Stdio::Inherit;
    // Claude Desktop's own quit and start: not the program's to end.
    options.life.owned = false;
    return options;
}

// The bundle check of the repair for an install that is already complete. Every failure
// just ends the step.
void recheck_foundry_bundle(AppHandle& app) {
    auto server_dir = foundry_server_dir(app);
    if (!server_dir) return;
    auto script = search_foundry_script(*server_dir);
    if (!script || !script->has_parent_path()) return;
    std::filesystem::path folder = script->parent_path();
    if (has_server_bundle(folder)) return;
    // Only a script folder without a server bundle reaches the network. The latest release's tag
    // gives the version, and the bundle is installed into that folder with its outcome ignored.
    auto release = fetch_latest_release(app);
    if (!release) return;
    std::string version = release_version(release->tag_name);
    [[maybe_unused]] auto ignored = ensure_backend_bundle(app, release->tag_name, version, folder);
}

// If no server script is found, the server is installed in full; otherwise only the bundle is
// rechecked. Both results are dropped, so a Foundry problem never fails the repair.
void repair_foundry(AppHandle& app) {
    if (!find_foundry_server_script(app)) {
        [[maybe_unused]] auto ignored = install_foundry_server(app);
        return;
    }
    recheck_foundry_bundle(app);
}

// The NotebookLM login run's answer: its merged output, or the fixed text when empty.
std::string login_success_text(const ProcessOutput& output) {
    std::string merged = merge_output(output);
    return merged.empty() ? "NotebookLM login completed." : merged;
}

// Matches on lowercased output, so "Authentication Expired" matches too. Only these phrases lead
// to the second attempt with --clear.
bool asks_for_fresh_login(const std::string& merged) {
    std::string lowered = ascii_lower(merged);
    return contains(lowered, "authentication expired") ||
           contains(lowered, "authentication error") || contains(lowered, "re-authenticate");
}

Result<std::string> run_notebooklm_login(AppHandle& app) {
    append_log("INFO", "Starting NotebookLM login flow");
    auto nlm = find_nlm(app);
    if (!nlm) {
        return fail(
            "NotebookLM CLI (nlm) is not installed. Install NotebookLM MCP from companion "
            "setup first.");
    }
    // A valid existing login ends the flow at once. A failed check counts as not connected and
    // falls through to the forced login.
    if (auto check = nlm_login_check(app); check && check->connected) {
        return std::string("NotebookLM login already valid.");
    }
    append_log("INFO", "Starting NotebookLM login flow (nlm login --force)");
    auto forced = run_nlm(*nlm, {"login", "--force"});
    if (!forced) return fail(forced.error());
    log_nlm_output(*forced);
    if (forced->success()) return login_success_text(*forced);
    std::string merged = merge_output(*forced);
    // Any other failure is final; the retry is kept for output that names expired or broken
    // authentication.
    if (!asks_for_fresh_login(merged)) return fail("NotebookLM login failed. " + merged);

    append_log("INFO",
               "Retrying NotebookLM login with cleared Chrome profile (nlm login --force --clear)");
    auto retried = run_nlm(*nlm, {"login", "--force", "--clear"});
    if (!retried) return fail(retried.error());
    log_nlm_output(*retried);
    if (retried->success()) return login_success_text(*retried);
    return fail("NotebookLM login failed. " + merge_output(*retried));
}

Result<void> disconnect_notebooklm_auth(AppHandle& app) {
    auto nlm = find_nlm(app);
    // Without nlm there is no profile to delete, so disconnecting succeeds.
    if (!nlm) return {};
    auto deleted = run_nlm(*nlm, {"login", "profile", "delete", "default", "--confirm"});
    if (!deleted) return fail(deleted.error());
    if (deleted->success()) {
        append_log("INFO", "Deleted NotebookLM default profile");
        return {};
    }
    std::string merged = merge_output(*deleted);
    // A profile that was already gone is not warned about. Other failures are only logged and
    // still answer success; only a failure to run nlm at all is returned.
    if (!contains(ascii_lower(merged), "not found")) {
        append_log("WARN", "NotebookLM profile delete failed: " + merged);
    }
    return {};
}

Result<ConfigWriteResult> save_quorvel_config(AppHandle& app) {
    append_log("INFO", "Saving Quorvel MCP configuration");
    // Passes false here, where the repair passes the NotebookLM selection, then writes only the
    // quorvel-ai entry.
    if (auto deps = ensure_dependencies(app, false); !deps) return fail(deps.error());
    auto inputs = companion_config_inputs(app);
    if (!inputs) return fail(inputs.error());
    return update_claude_config(*inputs, apply_quorvel_entry);
}

Result<ConfigWriteResult> repair_installation(AppHandle& app) {
    append_log("INFO", "Running repair installation");
    auto settings = load_settings(app);
    if (!settings) return fail(settings.error());
    if (auto deps = ensure_dependencies(app, settings->companions.notebooklm); !deps) {
        return fail(deps.error());
    }
    // Foundry is repaired only when chosen, and since repair_foundry returns nothing it cannot
    // fail the repair.
    if (settings->companions.foundry) repair_foundry(app);
    return save_companion_config(app);
}

Result<std::string> remove_managed_entries(AppHandle& app) {
    append_log("INFO", "Removing managed MCP entries from Claude Desktop config");
    auto settings = load_settings(app);
    if (!settings) return fail(settings.error());
    // BeforeReading backs the file up before parsing it, so a file that does not parse still gets
    // a backup, and a missing file stays missing.
    auto removed = edit_claude_config(BackupOrder::BeforeReading, [&](Json document) {
        return remove_managed_keys(std::move(document), settings->managed_server_keys);
    });
    if (!removed) return fail(removed.error());
    // Without a file there was no backup and no write, and nothing more is logged.
    if (removed->backup_path) {
        append_log("INFO", "Removed managed MCP entries from Claude Desktop config");
    }
    // The answer is the config path as text, even when no file existed.
    return path_text(removed->config_path);
}

Result<void> restart_claude_desktop(AppHandle& app) {
    append_log("INFO", "Restarting Claude Desktop to apply MCP changes");
    // The check also logs one detection line.
    if (!claude_desktop_installed(app)) return fail("Claude Desktop is not installed.");
    // The quit's result is ignored, so a failed quit still goes on to the wait and the start.
    [[maybe_unused]] auto quit =
        run_process("osascript", {"-e", "tell application \"Claude\" to quit"}, inherited_streams());
    // sleep_for sleeps on for the time that remains when a signal interrupts it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto started = run_process("open", {"-a", "Claude"}, inherited_streams());
    if (!started) return fail(started.error());
    // A nonzero exit from open becomes the fixed text, while a failure to launch open keeps its
    // own error.
    if (!started->success()) return fail("Could not restart Claude Desktop.");
    return {};
}

}  // namespace

// Order matters here. The dependencies come first, then the managed keys are refreshed from the
// current selection and saved before companion_config_inputs gathers the settings for the edit.
Result<ConfigWriteResult> save_companion_config(AppHandle& app) {
    append_log("INFO", "Saving companion MCP configuration");
    if (auto deps = ensure_dependencies(app, false); !deps) return fail(deps.error());
    auto settings = load_settings(app);
    if (!settings) return fail(settings.error());
    refresh_managed_keys(*settings);
    if (auto saved = save_settings(app, *settings); !saved) return fail(saved.error());
    auto inputs = companion_config_inputs(app);
    if (!inputs) return fail(inputs.error());
    return update_claude_config(*inputs, apply_companion_entries);
}

void cmd_save_companion_config(Invoke& call) {
    respond_record(call, save_companion_config(*call.app()));
}

void cmd_save_quorvel_config(Invoke& call) {
    respond_record(call, save_quorvel_config(*call.app()));
}

void cmd_repair_installation(Invoke& call) {
    respond_record(call, repair_installation(*call.app()));
}

void cmd_remove_managed_entries(Invoke& call) {
    respond_text(call, remove_managed_entries(*call.app()));
}

void cmd_restart_claude_desktop(Invoke& call) {
    respond_null(call, restart_claude_desktop(*call.app()));
}

void cmd_run_notebooklm_login(Invoke& call) {
    respond_text(call, run_notebooklm_login(*call.app()));
}

// Answers with the login check's record directly, with no dependency check and no login run.
void cmd_check_notebooklm_auth(Invoke& call) {
    respond_record(call, nlm_login_check(*call.app()));
}

void cmd_disconnect_notebooklm_auth(Invoke& call) {
    respond_null(call, disconnect_notebooklm_auth(*call.app()));
}

}  // namespace tavrin
