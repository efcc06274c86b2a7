#pragma once
// Reading named command arguments with the shell's standard error texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "support/json.hpp"

namespace tavrin {

/// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
/// The argument value, or the missing-key error.
Result<const Json*> arg_value(const Invoke& call, std::string_view key);
/// A boolean argument.
Result<bool> arg_bool(const Invoke& call, std::string_view key);
/// A text argument.
Result<std::string> arg_string(const Invoke& call, std::string_view key);
/// An unsigned 64-bit integer argument (no fraction, no exponent, not negative).
Result<uint64_t> arg_u64(const Invoke& call, std::string_view key);

}  // namespace tavrin
