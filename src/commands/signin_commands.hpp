#pragma once
// The sign-in commands of the two hosted MCP servers: check, sign out, and the browser
// sign-in, which runs as a task and hands its work to the blocking threads.
#include <string>

#include "shell/app_handle.hpp"

namespace tavrin {

/// The browser sign-in to Notion's hosted endpoint, as "Notion".
Result<std::string> run_notion_oauth_blocking(AppHandlePtr app);
/// The browser sign-in to the maker's hosted endpoint, as "Quorvel".
Result<std::string> run_quorvel_oauth_blocking(AppHandlePtr app);

void cmd_check_quorvel_oauth(Invoke& call);
void cmd_check_notion_oauth(Invoke& call);
void cmd_disconnect_quorvel_oauth(Invoke& call);
void cmd_disconnect_notion_oauth(Invoke& call);
void cmd_run_quorvel_oauth(Invoke& call);
void cmd_run_notion_oauth(Invoke& call);

}  // namespace tavrin
