#pragma once
// Reading the arguments of the shell's own commands. A wrong or missing argument fails with
// the one text every shell command uses, so the page can show it as it stands:
// "invalid args `{key}` for command `plugin:{plugin}|{name}`: {reason}".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace tavrin {

/// The argument value, or the missing-key error.
Result<const nlohmann::json*> plugin_arg(const nlohmann::json& args, std::string_view plugin,
                                         std::string_view name, std::string_view key);
/// A text argument.
Result<std::string> plugin_text_arg(const nlohmann::json& args, std::string_view plugin,
                                    std::string_view name, std::string_view key);
/// The invalid-args text for a value of the wrong type.
std::string plugin_arg_type_error(std::string_view plugin, std::string_view name, std::string_view key,
                                  const nlohmann::json& found, std::string_view expected);

}  // namespace tavrin
