#pragma once
// Bodies of the commands that query the state of the other components.
#include "shell/app_handle.hpp"

namespace tavrin {

void cmd_get_dependency_status(Invoke& call);

}  // namespace tavrin
