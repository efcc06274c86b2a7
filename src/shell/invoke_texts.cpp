/*
 * Formats the shell's standard rejection texts with fmt, inserting each argument as given with no
 * quoting or escaping.
 */
#include "shell/invoke_texts.hpp"

#include <fmt/format.h>

namespace tavrin {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

}  // namespace tavrin
