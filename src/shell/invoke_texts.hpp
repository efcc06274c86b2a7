#pragma once
// The texts with which the shell rejects a call itself: before any body runs, for an
// argument that is missing or of the wrong type and for a command name that no handler
// takes, and after a body that ended without answering. The page shows a rejection's text
// unchanged, so the window shell's own commands, the program's commands and tavrin-invoke
// take these from one place and read alike.
#include <string>
#include <string_view>

namespace tavrin {

/// Returns "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
/// Returns "Command {name} not found".
std::string command_not_found_text(std::string_view name);
/// The rejection of a call destroyed unanswered.
inline constexpr std::string_view kUnansweredCallText = "The command ended without an answer.";

}  // namespace tavrin
