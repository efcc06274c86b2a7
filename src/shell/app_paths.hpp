#pragma once
// The shell's path resolver: app data and local data folders of the application identifier.
#include <filesystem>

#include "support/result.hpp"

namespace tavrin {

/// The application identifier.
inline constexpr const char* kAppIdentifier = "ai.quorvelhq.tavrin";

/// Home folder joined with "Library/Application Support" and the identifier;
/// "unknown path" without a home folder.
Result<std::filesystem::path> resolve_app_data_dir();

}  // namespace tavrin
