#pragma once
// Commands that write or remove the managed entries of Claude Desktop's configuration,
// repair the installation, restart Claude Desktop and drive the NotebookLM login.
#include "commands/records.hpp"
#include "shell/app_handle.hpp"

namespace tavrin {

/// Makes sure the private runtime is there, stores the implied managed keys and writes
/// every managed entry. Also the last step of the repair.
Result<ConfigWriteResult> save_companion_config(AppHandle& app);

void cmd_save_companion_config(Invoke& call);
void cmd_save_quorvel_config(Invoke& call);
void cmd_repair_installation(Invoke& call);
void cmd_remove_managed_entries(Invoke& call);
void cmd_restart_claude_desktop(Invoke& call);
void cmd_run_notebooklm_login(Invoke& call);
void cmd_check_notebooklm_auth(Invoke& call);
void cmd_disconnect_notebooklm_auth(Invoke& call);

}  // namespace tavrin
