#pragma once
// The shell's path commands ("plugin:path|..."): pure path arithmetic and the folders of
// the application identifier, laid out as on macOS below the home folder.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace tavrin {

/// Runs one path command with its argument object; returns its JSON result or an error
/// text (argument errors use the shell's standard invalid-args text).
Result<nlohmann::json> run_path_command(std::string_view name, const nlohmann::json& args,
                                        std::string_view identifier);

/// A base folder by name ("home", "appData", "appLocalData", "appConfig", "appCache",
/// "appLog", "data", "localData", "config", "cache", "temp", "desktop", "document",
/// "download"); "unknown path" without a home folder or for an unknown name.
Result<std::string> base_directory(std::string_view name, std::string_view identifier);

}  // namespace tavrin
