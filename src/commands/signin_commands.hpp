#pragma once
// The sign-in commands of the two hosted MCP servers: check, sign out, and the browser
// sign-in, which runs as a task and hands its work to the blocking threads.
#include "shell/app_handle.hpp"

namespace tavrin {

void cmd_check_quorvel_oauth(Invoke& call);
void cmd_check_notion_oauth(Invoke& call);
void cmd_disconnect_quorvel_oauth(Invoke& call);
void cmd_disconnect_notion_oauth(Invoke& call);
void cmd_run_quorvel_oauth(Invoke& call);
void cmd_run_notion_oauth(Invoke& call);

}  // namespace tavrin
