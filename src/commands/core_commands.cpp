#include "commands/core_commands.hpp"

namespace tavrin {

void cmd_detect_platform(Invoke& call) { call.resolve("\"macos\""); }

}  // namespace tavrin
