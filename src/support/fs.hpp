#pragma once
// File helpers over POSIX calls, with errors as the system's description.
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_descriptor.hpp"
#include "support/result.hpp"

namespace tavrin {

/// The system's description of an errno value, as the page shows it.
std::string os_error_text(int error);

/// A failed file operation, for callers that tell one failure from another: the errno it
/// ended with (0 when the failure is not the system's) and the text the page shows.
struct OsError {
    int code = 0;
    std::string text;
};
/// The most bytes a whole-file read takes in: far more than any file the program reads whole
/// ever holds, and little enough that reading and parsing it cannot exhaust the memory.
inline constexpr uint64_t kMaxReadBytes = uint64_t{64} << 20;
/// The one reader of whole files: the whole file as UTF-8 text. Only a regular file is read
/// (links followed), and opening it never waits, so a FIFO, a device or a socket in its place
/// fails at once with "Not a regular file: {path}" (a folder with the system's text for
/// EISDIR). A file of more than `kMaxReadBytes` fails with "File is too large to read:
/// {path}", known from its status before anything is read. Bytes that are not UTF-8 fail
/// with "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);
/// The same reader for a file that only grows, such as a log: the bytes from `offset` (at
/// most the length) to the end. When those are more than `max_bytes`, only the last part is
/// read: at most `max_bytes` bytes, from the first line start within them (from the first
/// character when they hold no line break).
Result<std::string> read_text_tail(const std::filesystem::path& path, uint64_t offset,
                                   uint64_t max_bytes);
/// "Not a regular file: {path}", what reading or writing a special file fails with.
std::string not_regular_text(const std::filesystem::path& path);
/// "File is too large to read: {path}", what reading a file of more than `kMaxReadBytes`
/// fails with.
std::string too_large_text(const std::filesystem::path& path);
/// Opens a regular file to append to it, made (0666 less the umask) when missing, without
/// waiting; anything else at `path`, or a failure, gives no descriptor.
FileDescriptor open_regular_for_append(const std::filesystem::path& path);
/// Follows symbolic links from `path` to the first path that is not a link, whether or not
/// anything is there: a link to a missing file gives that file's path. A loop, or a status
/// that cannot be read for another reason than a missing file, fails with the system's text.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);
/// Fails with the system's text when a file exists at `path` (links followed) that this
/// process's user may not write; a missing file passes.
Result<void> check_may_write(const std::filesystem::path& path);
/// Replaces a file's content whole: writes a temporary file in the same folder, flushes it
/// and renames it over the target, so a failed write leaves the old file. An existing file
/// that the user may not write is left alone (`check_may_write`), and so is anything but a
/// regular file or a folder ("Not a regular file: {path}"). The new file gets `mode` when
/// given, else the old file's permission bits, else 0666 less the umask; the temporary file
/// is 0600 until its last byte is written, so it is never readable by more users than the
/// finished file. Leftovers of killed writes of the same file go first
/// (`remove_stale_temp_files`). When the path is a symbolic link, the file it leads to is
/// written and the link stays; missing folders on the way to the file are made. A replaced
/// file's group stays; where it cannot (the user is no member of it), the new file gets no
/// group permission bits. Once renamed, the folder is synced too (`sync_folder_after_change`),
/// so a finished write outlives a power cut; the new file is in place by then, so a failed
/// sync only warns.
Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                          std::optional<unsigned> mode = std::nullopt);
/// Removes from `folder` the temporary files that killed writes left behind: the names
/// ".<name>.<16 hex digits>.tmp" that the writes here give them, for the target names that
/// `owned` accepts, and only those last modified more than `older_than` ago, since a fresher
/// one may be another instance's write in progress (zero, for a caller that knows no write is
/// in progress, takes them whatever their age). Links and folders of such names stay; failures are ignored.
void remove_stale_temp_files(const std::filesystem::path& folder,
                             const std::function<bool(std::string_view name)>& owned,
                             std::chrono::seconds older_than = std::chrono::minutes(10));
/// Makes the entries of a folder durable: a file renamed or linked into it, or removed from
/// it, stays so after a power cut. A file system that cannot sync a folder is no error.
Result<void> sync_folder(const std::filesystem::path& folder);
/// `sync_folder` once a change in the folder is made: the change stands whether or not the
/// sync succeeds, so a failure is no error but a warning, "Could not sync the folder
/// {folder}: {error}" (a folder that may be written but not read, say, cannot be synced).
void sync_folder_after_change(const std::filesystem::path& folder);
/// Where the warnings of this layer (the file helpers and the child processes) go; the log
/// installs one at start-up. Without one they are dropped.
using SupportWarningSink = void (*)(std::string_view message);
void set_support_warning_sink(SupportWarningSink sink);
/// Hands a warning of this layer to the sink.
void support_warning(std::string_view message);
/// Writes everything of the file system that holds `path` to its disk, for a whole tree of
/// new files about to get its real name in one rename.
Result<void> sync_file_system(const std::filesystem::path& path);
/// For tests: called with each temporary file's path once its last byte is written, before
/// it gets its final mode. Null, the default, calls nothing.
void set_temp_file_written_hook(void (*hook)(const std::filesystem::path& temp));
/// Creates a folder with all missing parents (mode 0777 before the umask).
Result<void> create_dir_all(const std::filesystem::path& path);
/// The ordinary file copy: the bytes and permission bits of the regular file at `source`
/// (a link there is followed) into `target`, created or truncated, at most 0600 until the
/// last byte is written. Anything but a regular file at the source or the target fails
/// without waiting.
Result<void> copy_file_contents(const std::filesystem::path& source,
                                const std::filesystem::path& target);
/// The same copy to a name that may be taken: the bytes go to a temporary file beside the
/// target (0600 until the last byte is written), which then replaces what has the target's
/// name, so that name shows the old file or the whole copy, never part of one. The copy gets
/// the source's permission bits and the group a new file gets.
Result<void> copy_file_replacing(const std::filesystem::path& source,
                                 const std::filesystem::path& target);
/// Writes `bytes` whole to `fd`, through short writes and interruptions.
std::expected<void, OsError> write_all(int fd, std::string_view bytes);
/// Which group a copy gets.
enum class CopyGroup {
    /// The source's, for a copy that stands for its source (a backup): where the user is no
    /// member of that group, the copy gets no group permission bits instead.
    Source,
    /// The one a new file is made with, as the ordinary file copy gives it; the source's
    /// permission bits are kept whole.
    Made,
};
/// The same copy to a name that must be free: an existing target is never touched, and the
/// copy fails with EEXIST instead. The bytes go to a temporary file beside the target
/// first (0600 until the last byte is written), so the target's name only ever shows a
/// whole copy. The copy's group is as `group` says.
std::expected<void, OsError> copy_file_new(const std::filesystem::path& source,
                                           const std::filesystem::path& target, CopyGroup group);
/// Copies a folder tree: folders recursively, everything else with `copy_file_contents`
/// (links at the entries followed, so a link to a folder fails). Stops at the first failure
/// with the system's text; what was copied stays.
Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                const std::filesystem::path& target);
/// The same copy without overwriting anything already there: folders are merged, and a file
/// whose name is taken at the target is kept. Each file is copied with `copy_file_new`, so
/// its name shows only a whole copy, with the source's permission bits and the group a new
/// file gets. A missing `source` copies nothing.
Result<void> copy_tree_missing(const std::filesystem::path& source,
                               const std::filesystem::path& target);
/// Renames `from` to `to` while nothing has the name `to` (a link there counts and is never
/// followed); fails with EEXIST when something has. Where the system cannot rename without
/// replacing, the name is looked at just before an ordinary rename.
std::expected<void, OsError> rename_to_free_name(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);
/// Deletes a file or a folder with everything in it; a link is removed itself, never what
/// it points to. A missing path is no error.
Result<void> remove_tree(const std::filesystem::path& path);
/// True when the path's status can be read, following links.
bool path_exists(const std::filesystem::path& path);
/// True when a folder is at `path`, links followed.
bool is_dir(const std::filesystem::path& path);
/// Fails with the system's text when the path's status cannot be read (links followed), and
/// with that of ENOTDIR when it is not a folder.
Result<void> check_is_dir(const std::filesystem::path& path);
/// True when a regular file is at `path`, links followed.
bool is_regular(const std::filesystem::path& path);
/// True when `name` in the open folder `folder_fd` is a symbolic link itself.
bool is_symlink_at(int folder_fd, const char* name);
/// The length in bytes of what is at `path` (links followed), or the system's text.
Result<uint64_t> file_length(const std::filesystem::path& path);

/// What tells one file from another: its device and inode numbers.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
/// The identity of what is at `path` (links followed), or nothing when its status cannot be
/// read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
/// The folder that holds `path`: "" for a bare name, nothing for "" and "/".
std::optional<std::filesystem::path> parent_dir(const std::filesystem::path& path);

}  // namespace tavrin
