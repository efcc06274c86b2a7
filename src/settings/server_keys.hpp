#pragma once
// The keys of Claude Desktop's "mcpServers" object that this program writes, removes and
// checks. They are stored in users' configuration files and in the settings' list of
// managed keys, so a key once written must keep its text.
#include <string_view>

namespace tavrin {

inline constexpr std::string_view kQuorvelServerKey = "quorvel-ai";
inline constexpr std::string_view kNotebooklmServerKey = "notebooklm-mcp";
inline constexpr std::string_view kNotionServerKey = "notion";
inline constexpr std::string_view kFoundryServerKey = "foundry-mcp";
/// Every vault key begins with this, so a vault key never equals one of the keys above.
inline constexpr std::string_view kVaultServerKeyPrefix = "obsidian-";

}  // namespace tavrin
