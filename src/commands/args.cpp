/*
 * Reads named arguments from a command call. arg_value looks the key up in the call's argument
 * object, and each typed reader builds on it. A missing-key error is passed through unchanged, and
 * a value of the wrong type gets a message worded by invalid_type.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

namespace tavrin {

// Arguments that are not a JSON object are treated like a missing key, so every key then fails
// with the missing-key text.
Result<const Json*> arg_value(const Invoke& call, std::string_view key) {
    const Json& args = call.args();
    if (args.is_object()) {
        auto found = args.find(key);
        if (found != args.end()) return &*found;
    }
    return fail(invalid_args_text(
        key, call.command(), fmt::format("command {} missing required key {}", call.command(), key)));
}

Result<bool> arg_bool(const Invoke& call, std::string_view key) {
    auto value = arg_value(call, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_boolean()) {
        return fail(invalid_args_text(key, call.command(), invalid_type(**value, "a boolean")));
    }
    return (*value)->get<bool>();
}

Result<std::string> arg_string(const Invoke& call, std::string_view key) {
    auto value = arg_value(call, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) {
        return fail(invalid_args_text(key, call.command(), invalid_type(**value, "a string")));
    }
    return (*value)->get<std::string>();
}

// An unsigned JSON number passes as is, and a signed integer passes only when it is not negative.
// For example 7 gives 7, while -3 fails with "invalid value: integer `-3`, expected u64". A
// fraction or a non-number gets the invalid_type text.
Result<uint64_t> arg_u64(const Invoke& call, std::string_view key) {
    auto value = arg_value(call, key);
    if (!value) return fail(value.error());
    const Json& found = **value;
    if (found.is_number_unsigned()) return found.get<uint64_t>();
    if (found.is_number_integer() && found.get<int64_t>() >= 0) {
        return static_cast<uint64_t>(found.get<int64_t>());
    }
    if (found.is_number_integer()) {
        return fail(invalid_args_text(
            key, call.command(),
            fmt::format("invalid value: integer `{}`, expected u64", found.get<int64_t>())));
    }
    return fail(invalid_args_text(key, call.command(), invalid_type(found, "u64")));
}

}  // namespace tavrin
