#pragma once
// Browser sign-ins of the two hosted MCP servers through the outside `mcp-remote` tool, and
// what the program does with that tool's folder `.mcp-auth` in the home folder: check for a
// stored token, sign out, and clear what an interrupted sign-in left behind.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/records.hpp"
#include "shell/app_handle.hpp"
#include "support/result.hpp"

namespace tavrin {

/// MD5 of the endpoint URL's bytes as 32 lower-case hex digits; the sign-in tool names its
/// files for an endpoint with it.
std::string endpoint_digest(std::string_view url);

/// The next version folder of a running `.mcp-auth` listing: an entry that is a folder
/// (following links) whose name is valid UTF-8 and starts with "mcp-remote-". Entries that
/// cannot be read are passed over; nothing when the listing is done.
std::optional<std::filesystem::path> next_mcp_remote_dir(
    std::filesystem::directory_iterator& listing);
/// Every version folder of `.mcp-auth` in listing order; empty when it cannot be listed.
std::vector<std::filesystem::path> list_mcp_remote_dirs(const std::filesystem::path& folder);

/// Whether some version folder holds a token file with a non-empty `access_token`, with the
/// message the page shows. Never fails.
AuthStatus has_local_tokens(std::string_view url);
/// Deletes every regular file of the endpoint (name starting with its digest and "_") in
/// every version folder.
Result<void> clear_oauth_session(std::string_view url);
/// Clears an interrupted sign-in: stops the helper process and whatever still listens on
/// the callback port named by each lock file, then deletes the lock file. Never fails.
void cleanup_stale_oauth(std::string_view url);
/// Sends SIGKILL to a process through `kill -9`; id 0 (and ids no process can have) are
/// left alone. The outcome is not used.
void kill_pid(uint32_t pid);
/// True when the output shows that the callback port was taken.
bool is_port_in_use_error(std::string_view text);

/// How long a sign-in client may run: the tool's own 5 minutes for the browser, and one
/// more for npx to fetch the package.
inline constexpr std::chrono::seconds kSignInTimeLimit = std::chrono::minutes(6);

/// Runs the tool's browser sign-in for the endpoint and reports the outcome: "{label}
/// account connected." or the failure text the page shows. A client still running after
/// `time_limit` is stopped together with everything it started.
Result<std::string> connect_oauth_account(const AppHandle& app, std::string_view url,
                                          std::string_view label,
                                          std::chrono::seconds time_limit = kSignInTimeLimit);

}  // namespace tavrin
