#pragma once
// The commands that read a file someone else may have put in place: the program's own
// settings, Claude Desktop's config, Obsidian's and Foundry's files and the sign-in tool's,
// each with what it answers when that file cannot be read.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_env.hpp"

namespace tavrin::testing {

/// The sign-in endpoint whose files the cases use.
inline constexpr const char* kInputCaseUrl = "https://mcp.quorvelhq.ai/mcp";

struct InputCase {
    const char* name;
    std::function<fs::path(const TempHome&)> place;
    std::vector<std::string> command;
    /// The answer on stdout, given the file's path.
    std::function<std::string(const fs::path&)> answer;
    /// The stale lock is removed as any unreadable lock is; everything else stays.
    bool stays = true;
};

/// tavrin-invoke's stdout line for an error text.
std::string err_line(const std::string& text);
/// The settings under `home`.
fs::path settings_file(const TempHome& home);
/// Claude Desktop's config under `home`.
fs::path claude_config_file(const TempHome& home);

/// The readers of every such file. Those that pass a failed read on answer `refused(path)`;
/// the others answer as they do when the file is not there (a lock is removed).
std::vector<InputCase> unreadable_input_cases(
    const std::function<std::string(const fs::path&)>& refused);

}  // namespace tavrin::testing
