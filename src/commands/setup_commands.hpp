#pragma once
// The dependency install command.
#include "shell/app_handle.hpp"

namespace tavrin {

/// A task: the install runs on a blocking thread while the task awaits it.
void cmd_install_dependencies(Invoke& call);

}  // namespace tavrin
