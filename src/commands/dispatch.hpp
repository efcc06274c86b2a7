#pragma once
// The command surface: the table of command names, how each runs, and the handler the
// shell calls for every command the page invokes.
#include <span>
#include <string_view>

#include "shell/app_handle.hpp"

namespace tavrin {

enum class RunMode { Main, Task };

/// A command body reads its own arguments and answers the call itself.
using CommandBody = void (*)(Invoke& call);

struct CommandSpec {
    std::string_view name;
    RunMode mode;
    CommandBody body;
};

/// Returns the table of the commands this build handles.
std::span<const CommandSpec> command_table();
/// The handler the shell calls for every command of the page: matches the name exactly and
/// runs the body, or moves the call into a task. Returns false when the name is not handled;
/// the call is then left to the shell, which rejects it. A body that throws (runs out of
/// memory, say) is answered with `describe_panic`'s text; the program goes on.
bool dispatch_command(Invoke& call);
/// `dispatch_command` over another table (tests bring bodies of their own).
bool dispatch_from(std::span<const CommandSpec> table, Invoke& call);

}  // namespace tavrin
