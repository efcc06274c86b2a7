/*
 * Reads arguments of the shell's own commands. plugin_arg finds a key, plugin_text_arg adds a
 * string check, and plugin_arg_type_error builds the wrong-type text. Every failure names the
 * command as plugin:{plugin}|{name}.
 */
#include "shell/plugin_args.hpp"

#include <fmt/format.h>

#include "shell/invoke_texts.hpp"
#include "support/json.hpp"

namespace tavrin {

Result<const nlohmann::json*> plugin_arg(const nlohmann::json& args, std::string_view plugin,
                                         std::string_view name, std::string_view key) {
    // Arguments that are not an object, such as null or an array, fail as if the key were missing.
    // For example, null args for path/normalize and key "path" give "invalid args `path` for
    // command `plugin:path|normalize`: command normalize missing required key path".
    if (args.is_object()) {
        auto found = args.find(key);
        // The pointer refers into args and stays usable only while args is alive and unchanged.
        if (found != args.end()) return &*found;
    }
    return fail(invalid_args_text(key, fmt::format("plugin:{}|{}", plugin, name),
                                  fmt::format("command {} missing required key {}", name, key)));
}

Result<std::string> plugin_text_arg(const nlohmann::json& args, std::string_view plugin,
                                    std::string_view name, std::string_view key) {
    auto value = plugin_arg(args, plugin, name, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) return fail(plugin_arg_type_error(plugin, name, key, **value, "a string"));
    return (*value)->get<std::string>();
}

std::string plugin_arg_type_error(std::string_view plugin, std::string_view name, std::string_view key,
                                  const nlohmann::json& found, std::string_view expected) {
    return invalid_args_text(key, fmt::format("plugin:{}|{}", plugin, name), invalid_type(found, expected));
}

}  // namespace tavrin
