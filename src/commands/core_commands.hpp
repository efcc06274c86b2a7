#pragma once
// Bodies of the commands that need only the log and the settings store.
#include "shell/app_handle.hpp"

namespace tavrin {

void cmd_detect_platform(Invoke& call);
void cmd_get_selections(Invoke& call);
void cmd_save_selections(Invoke& call);
void cmd_get_logs(Invoke& call);
void cmd_get_log_tail(Invoke& call);

}  // namespace tavrin
