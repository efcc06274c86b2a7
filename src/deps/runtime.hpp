#pragma once
// The private runtime: the folders under the app data folder that hold Node.js, uv and the
// NotebookLM tools, the finders that fall back to the user's PATH, the readiness record,
// and the Node.js install with its download, digest, unpacking and progress helpers.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/records.hpp"
#include "shell/app_handle.hpp"
#include "support/file_descriptor.hpp"
#include "support/result.hpp"

namespace tavrin {

/// The Node.js version the program installs.
inline constexpr std::string_view kNodeVersion = "22.15.0";
/// "node-v22.15.0-darwin-x64": the archive's base name and its top folder.
std::string node_archive_base();
/// The archive's download address under the configured distribution service.
std::string node_download_url(const BuildConfig& config);

/// `runtime/node` under the app data folder, or the error text of the app data lookup.
Result<std::filesystem::path> node_runtime_dir(const AppHandle& app);
/// `runtime/uv` under the app data folder, or the error text of the app data lookup.
Result<std::filesystem::path> uv_runtime_dir(const AppHandle& app);
/// `bin/node` of an unpacked runtime folder.
std::filesystem::path node_binary_in(const std::filesystem::path& node_dir);
/// npm's `lib/node_modules/npm/bin/npx-cli.js` of an unpacked runtime folder.
std::filesystem::path npx_cli_in(const std::filesystem::path& node_dir);

/// True when the file exists (links followed) and is larger than 1,000,000 bytes.
bool node_binary_usable(const std::filesystem::path& path);
/// True when the runtime folder holds a usable `bin/node` and npm's `npx-cli.js`.
bool node_runtime_usable(const std::filesystem::path& node_dir);
/// The first `PATH` entry joined with `name` that exists (links followed, any file type);
/// an empty entry stands for the working folder. Nothing when `PATH` is not set.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

/// A Node.js to run scripts with.
struct NodePaths {
    std::filesystem::path node;     // the node executable
    std::filesystem::path npx_cli;  // npm's `npx-cli.js`

    bool operator==(const NodePaths&) const = default;
};
/// The private runtime when usable, else a node on PATH whose prefix holds npm's
/// `npx-cli.js` (answered in canonical form).
std::optional<NodePaths> find_node(const AppHandle& app);
/// `bin/notebooklm-mcp` under the app data folder, else `notebooklm-mcp` on PATH.
std::optional<std::filesystem::path> find_notebooklm_mcp(const AppHandle& app);
/// `bin/nlm` under the app data folder, else `nlm` on PATH.
std::optional<std::filesystem::path> find_nlm(const AppHandle& app);
/// `runtime/uv/uv`, else `uv` on PATH, else "uv is not installed.".
Result<std::filesystem::path> find_uv(const AppHandle& app);
/// What is ready, looked up afresh on every call.
DependencyStatus dependency_status(const AppHandle& app);

/// Logs the text at INFO and sends it to the page as an "install-progress" event; a failed
/// emit is ignored.
void report_progress(AppHandle& app, std::string_view text);
/// GETs a download whole: the HTTP client's error text, or
/// "Failed to download {name}: HTTP {status line}" for a status outside 200..299.
Result<std::string> fetch_archive(const std::string& url, std::string_view display_name);
/// Succeeds when the bytes' SHA-256 digest equals `expected_sha256` (hex, any case);
/// otherwise a failed download of `display_name`.
Result<void> check_archive_digest(std::string_view bytes, std::string_view expected_sha256,
                                  std::string_view display_name);
/// Unpacks a gzip-compressed tar archive from memory into `target`. Every entry must lie
/// under the folder `top`, without ".." and never through a symbolic link; files under
/// `bin` get mode 0755. Entries written before a failure stay.
Result<void> extract_node_archive(std::string_view archive, const std::filesystem::path& target,
                                  std::string_view top);

/// A folder that an install writes into before its result gets the real name:
/// `.staging-<kind>-<16 hex digits>` in the folder of that name, so on its file system. Only
/// its owner may enter it while it is written, and its process holds a lock on it that ends
/// with the process, however it ends: `remove_stale_staging` tells a leftover of a killed
/// install from one in progress by that lock. What is still in it goes with it.
class StagingFolder {
public:
    /// Makes a new staging folder in `folder` for `kind` ("node", "uv").
    static Result<StagingFolder> create(const std::filesystem::path& folder,
                                        std::string_view kind);
    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder();

    const std::filesystem::path& path() const { return path_; }
    /// Gives the whole folder, synced to disk first, the name `target` (a missing or empty
    /// folder) in one rename. A folder with files of its own at `target` takes the entries
    /// one by one instead, replacing those of the same path, with `bin` last, so `target` has
    /// a `bin` folder only once everything else is there. The folder that got the entries is
    /// synced then; they are in place, so a failed sync only warns.
    Result<void> move_into_place(const std::filesystem::path& target);
    /// Gives the file `name` in this folder, synced to disk first, the name `target`; as
    /// above, a failed sync of `target`'s folder after the rename only warns.
    Result<void> move_file_into_place(std::string_view name, const std::filesystem::path& target);

private:
    StagingFolder(std::filesystem::path path, FileDescriptor lock, unsigned mode)
        : path_(std::move(path)), lock_(std::move(lock)), mode_(mode) {}

    std::filesystem::path path_;  // empty once moved into place
    FileDescriptor lock_;         // the folder itself, open and locked
    unsigned mode_;               // what the folder gets when it is moved into place
};
/// Removes the staging folders in `folder` that no running install holds: what installs
/// killed on the way left. Only the names `create` and `remove_runtime_folder` give are
/// taken; any other folder, whatever its name begins with, stays. Failures are ignored.
void remove_stale_staging(const std::filesystem::path& folder);
/// Removes a runtime folder whole: it first gets a staging name beside it, so its own name is
/// free at once and a removal cut short leaves only a stale staging folder.
void remove_runtime_folder(const std::filesystem::path& folder);

/// Runs `xattr -dr com.apple.quarantine PATH`; its outcome is not reported.
void clear_quarantine(const std::filesystem::path& path);
/// Downloads, checks and unpacks Node.js into `runtime/node`, reporting each step. The
/// archive is unpacked into a staging folder and moved into place only once it is written
/// whole.
Result<void> install_node_runtime(AppHandle& app);

}  // namespace tavrin
