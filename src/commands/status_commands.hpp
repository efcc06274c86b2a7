#pragma once
// Bodies of the commands that query the state of the other components.
#include "shell/app_handle.hpp"

namespace tavrin {

void cmd_get_dependency_status(Invoke& call);
void cmd_get_system_info(Invoke& call);
void cmd_check_claude_desktop(Invoke& call);
void cmd_check_foundry_installed(Invoke& call);
void cmd_check_foundry_module_installed(Invoke& call);
void cmd_check_foundry_data_detected(Invoke& call);

}  // namespace tavrin
