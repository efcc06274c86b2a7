#pragma once
// The task commands that hand a folder or an address to the system's opener.
#include "shell/app_handle.hpp"

namespace tavrin {

void cmd_open_logs_folder(Invoke& call);
void cmd_open_external_url(Invoke& call);
void cmd_open_claude_download(Invoke& call);

}  // namespace tavrin
