#include "commands/status_commands.hpp"

#include "commands/records.hpp"
#include "deps/runtime.hpp"

namespace tavrin {

void cmd_get_dependency_status(Invoke& call) {
    call.respond(to_json_text(dependency_status(*call.app())));
}

}  // namespace tavrin
