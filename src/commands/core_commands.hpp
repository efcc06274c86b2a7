#pragma once
// Bodies of the commands that need only the log and the settings store.
#include "shell/app_handle.hpp"

namespace tavrin {

void cmd_detect_platform(Invoke& call);

}  // namespace tavrin
