#pragma once
// Reading named command arguments. A missing key or a value of the wrong JSON type fails
// with the argument-error text of shell/invoke_texts.hpp.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/invoke_texts.hpp"
#include "support/json.hpp"

namespace tavrin {

/// Returns the argument's value, or the missing-key error.
Result<const Json*> arg_value(const Invoke& call, std::string_view key);
/// Returns a boolean argument.
Result<bool> arg_bool(const Invoke& call, std::string_view key);
/// Returns a text argument.
Result<std::string> arg_string(const Invoke& call, std::string_view key);
/// Returns an unsigned 64-bit integer argument (no fraction, no exponent, not negative).
Result<uint64_t> arg_u64(const Invoke& call, std::string_view key);

}  // namespace tavrin
