/*
 * Finds and installs the Node.js and uv runtimes under the app data directory. Lookups prefer the
 * private copies under runtime/ or bin/ and fall back to PATH, and dependency_status gathers them
 * for the page. install_node_runtime downloads the Node.js archive and checks its SHA-256 against
 * the configured digest. It then unpacks the archive into a locked staging folder through
 * FolderChain, which opens every folder with O_NOFOLLOW, and renames or merges that folder into
 * runtime/node before clearing the macOS quarantine attribute. Staging folders carry a
 * recognizable name and an exclusive flock, so remove_stale_staging can clear what killed installs
 * left without touching a folder in use.
 */
#include "deps/runtime.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "settings/settings.hpp"
#include "support/archive.hpp"
#include "support/digest.hpp"
#include "support/file_descriptor.hpp"
#include "support/fs.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLayoutError = "Unexpected Node.js archive layout.";

// The private app_data/bin copy wins over PATH. A missing data directory just skips to PATH.
std::optional<fs::path> private_or_path(const AppHandle& app, std::string_view name) {
    if (auto data = app_data_dir(app)) {
        fs::path candidate = *data / "bin" / name;
        if (path_exists(candidate)) return candidate;
    }
    return find_in_path(name);
}

// node on PATH counts only when npm's npx-cli.js sits under the prefix above its folder. Example:
// /usr/local/bin/node needs /usr/local/lib/node_modules/npm/bin/npx-cli.js.
std::optional<NodePaths> node_on_path() {
    auto node = find_in_path("node");
    if (!node) return std::nullopt;
    auto folder = parent_dir(*node);
    if (!folder) return std::nullopt;
    auto prefix = parent_dir(*folder);
    if (!prefix) return std::nullopt;
    fs::path npx = *prefix / "lib/node_modules/npm/bin/npx-cli.js";
    if (!path_exists(npx)) return std::nullopt;
    std::error_code error;
    // The canonical form resolves links. When that fails, the path as built is used instead.
    fs::path canonical = fs::canonical(npx, error);
    return NodePaths{*node, error ? npx : canonical};
}

// The chain of open folders from the target down to the folder of the current entry.
// Every step is opened without following links, so nothing is ever written through a
// symbolic link, whoever made it; archives list their entries folder by folder, so most
// entries reuse the chain as it stands.
class FolderChain {
public:
    // The chain starts holding only the target folder's descriptor, which stays at index 0.
    explicit FolderChain(FileDescriptor root) { fds_.push_back(std::move(root)); }

    // Opens (creating when missing) the folders `parts[0..count)` under the target and
    // returns the innermost one's descriptor.
    Result<int> enter(const std::vector<std::string>& parts, size_t count) {
        // Folders already open that match the front of the requested path are kept. Example: with
        // a/b open, a request for a/c keeps a, closes b and opens c.
        size_t same = 0;
        while (same < names_.size() && same < count && names_[same] == parts[same]) ++same;
        // fds_ always holds one more entry than names_, so the root descriptor is never popped.
        while (names_.size() > same) {
            names_.pop_back();
            fds_.pop_back();
        }
        for (size_t i = same; i < count; ++i) {
            auto opened = open_folder(fds_.back().get(), parts[i].c_str());
            if (!opened) return fail(opened.error());
            fds_.push_back(std::move(*opened));
            names_.push_back(parts[i]);
        }
        // With count 0 this is the target folder itself.
        return fds_.back().get();
    }

private:
    static Result<FileDescriptor> open_folder(int parent, const char* name) {
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // There are at most two tries: on the first, ENOENT creates the folder and the second try
        // opens it. EEXIST from mkdirat means the folder appeared meanwhile, which is accepted.
        for (int attempt = 0; attempt < 2; ++attempt) {
            int fd = ::openat(parent, name, flags);
            if (fd >= 0) return FileDescriptor(fd);
            int error = errno;
            if (error == ENOENT && attempt == 0) {
                // The mode 0777 is reduced by the process umask.
                if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) {
                    return fail(os_error_text(errno));
                }
                continue;
            }
            // O_NOFOLLOW fails with ELOOP on a link, and O_DIRECTORY fails with ENOTDIR on a
            // non-folder. Only when the name really is a symbolic link is the failure reported as
            // a bad layout; other cases keep their OS error.
            if ((error == ELOOP || error == ENOTDIR) && is_symlink_at(parent, name)) {
                return fail(std::string(kLayoutError));
            }
            return fail(os_error_text(error));
        }
        return fail(os_error_text(ENOENT));
    }

    // Open descriptors, root first; each is the folder named by the matching entry of names_ under
    // the previous one.
    std::vector<FileDescriptor> fds_;
    std::vector<std::string> names_;
};

// The path's components the way the archive names them: empty and "." pieces inside the
// path are dropped; a leading "." or "/" stays as a component of its own, so it can never
// match the top folder.
std::vector<std::string> path_components(std::string_view path) {
    // Example: "./node-v/bin/node" gives [".", "node-v", "bin", "node"], "node-v/./bin//x" gives
    // ["node-v", "bin", "x"], and "/etc/x" gives ["/", "etc", "x"].
    std::vector<std::string> parts;
    if (path.starts_with('/')) parts.emplace_back("/");
    bool first = true;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view piece = path.substr(0, slash);
        if (!piece.empty() && (piece != "." || (first && parts.empty()))) parts.emplace_back(piece);
        first = false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Writes the current entry's data into the open file, block by block as it is decoded.
Result<void> copy_entry_data(struct archive* reader, struct archive_entry* entry, int fd) {
    int64_t end = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        // libarchive hands out blocks with their file offset. Because pwrite writes each block at
        // that offset, gaps between the blocks of a sparse entry stay holes.
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        // Warnings are let through; only failed or fatal statuses stop the copy.
        if (status < ARCHIVE_WARN) return fail(archive_error(reader));
        const char* data = static_cast<const char*>(block);
        while (size > 0) {
            ssize_t written = ::pwrite(fd, data, size, offset);
            if (written < 0) {
                // A write interrupted by a signal is retried from the same point.
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            data += written;
            offset += written;
            size -= static_cast<size_t>(written);
        }
        // end tracks the furthest byte written, for the size check below.
        end = std::max<int64_t>(end, offset);
    }
    // A sparse entry may end in a hole.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end) {
        // Example: a 10,000-byte entry whose data ends at 8,192 is extended to 10,000, and the
        // tail reads as zeros.
        if (::ftruncate(fd, archive_entry_size(entry)) != 0) return fail(os_error_text(errno));
    }
    return {};
}

Result<void> write_file_entry(struct archive* reader, struct archive_entry* entry, int folder,
                              const std::string& name, bool under_bin) {
    // O_NOFOLLOW refuses a link left at this name by an earlier entry. O_TRUNC lets a rerun
    // overwrite. O_NONBLOCK keeps a FIFO at the name from making the open wait for a reader.
    int raw = ::openat(folder, name.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (raw < 0) {
        int error = errno;
        if (error == ELOOP && is_symlink_at(folder, name.c_str())) {
            return fail(std::string(kLayoutError));
        }
        return fail(os_error_text(error));
    }
    FileDescriptor file(raw);
    if (auto copied = copy_entry_data(reader, entry, file.get()); !copied) return copied;
    // Every file anywhere under the archive's bin folder gets 0755. Other files keep 0666 less the
    // umask.
    if (under_bin && ::fchmod(file.get(), 0755) != 0) return fail(os_error_text(errno));
    // The close result is checked because a write error can first show up when the file is closed.
    if (file.close() != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace

std::string node_archive_base() { return fmt::format("node-v{}-darwin-x64", kNodeVersion); }

std::string node_download_url(const BuildConfig& config) {
    return fmt::format("{}/dist/v{}/{}.tar.gz", config.node_dist_base, kNodeVersion,
                       node_archive_base());
}

Result<fs::path> node_runtime_dir(const AppHandle& app) {
    auto data = app_data_dir(app);
    if (!data) return fail(data.error());
    return *data / "runtime" / "node";
}

Result<fs::path> uv_runtime_dir(const AppHandle& app) {
    auto data = app_data_dir(app);
    if (!data) return fail(data.error());
    return *data / "runtime" / "uv";
}

fs::path node_binary_in(const fs::path& node_dir) { return node_dir / "bin" / "node"; }

fs::path npx_cli_in(const fs::path& node_dir) {
    return node_dir / "lib" / "node_modules" / "npm" / "bin" / "npx-cli.js";
}

// Size is the only check: any file over 1,000,000 bytes passes, and a missing or unreadable one
// fails.
bool node_binary_usable(const fs::path& path) {
    auto length = file_length(path);
    return length && *length > 1'000'000;
}

bool node_runtime_usable(const fs::path& node_dir) {
    return node_binary_usable(node_binary_in(node_dir)) && path_exists(npx_cli_in(node_dir));
}

std::optional<fs::path> find_in_path(std::string_view name) {
    const char* value = std::getenv("PATH");
    if (value == nullptr) return std::nullopt;
    std::string_view pieces = value;
    for (;;) {
        size_t colon = pieces.find(':');
        std::string_view piece = pieces.substr(0, colon);
        // An empty PATH entry means the current folder, so the bare name is tried. Example: PATH
        // "/bin::/usr/bin" tries /bin/name, then name, then /usr/bin/name. Only existence is
        // checked, not the executable bit.
        fs::path candidate = piece.empty() ? fs::path(name) : fs::path(piece) / name;
        if (path_exists(candidate)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        pieces.remove_prefix(colon + 1);
    }
}

std::optional<NodePaths> find_node(const AppHandle& app) {
    auto dir = node_runtime_dir(app);
    if (!dir) return std::nullopt;
    // The private runtime must pass the full usability check. Otherwise any node on PATH with npm
    // beside it is taken.
    if (node_runtime_usable(*dir)) return NodePaths{node_binary_in(*dir), npx_cli_in(*dir)};
    return node_on_path();
}

std::optional<fs::path> find_notebooklm_mcp(const AppHandle& app) {
    return private_or_path(app, "notebooklm-mcp");
}

std::optional<fs::path> find_nlm(const AppHandle& app) { return private_or_path(app, "nlm"); }

Result<fs::path> find_uv(const AppHandle& app) {
    auto dir = uv_runtime_dir(app);
    if (!dir) return fail(dir.error());
    fs::path bundled = *dir / "uv";
    // The private uv is taken whenever the file exists; its size and mode are not checked.
    if (path_exists(bundled)) return bundled;
    if (auto found = find_in_path("uv")) return *found;
    return fail("uv is not installed.");
}

DependencyStatus dependency_status(const AppHandle& app) {
    DependencyStatus status;
    auto node = find_node(app);
    status.node_ready = node.has_value();
    // The field holds the node executable that runs npx, not npm's npx-cli.js.
    if (node) status.npx_path = node->node;
    if (auto uv = find_uv(app)) {
        status.uv_path = *uv;
        // uv_ready repeats the existence check on whichever path find_uv gave.
        status.uv_ready = path_exists(*uv);
    }
    status.notebooklm_mcp_path = find_notebooklm_mcp(app);
    // Readiness means only that a notebooklm-mcp file was found.
    status.notebooklm_ready = status.notebooklm_mcp_path.has_value();
    status.nlm_path = find_nlm(app);
    return status;
}

// Every step is logged first, so the log records it even when the page is not told.
void report_progress(AppHandle& app, std::string_view text) {
    append_log("INFO", text);
    try {
        (void)app.emit("install-progress", Json(lossy_utf8(text)));
    } catch (...) {
        // The page not hearing of a step never stops the install.
    }
}

Result<std::string> fetch_archive(const std::string& url, std::string_view display_name) {
    auto response = http_get(url);
    if (!response) return fail(response.error());
    // A response that arrives but is unsuccessful gives "Failed to download NAME: HTTP " followed
    // by its status line.
    if (!response->success()) {
        return fail(fmt::format("Failed to download {}: HTTP {}", display_name,
                                response->status_line()));
    }
    return std::move(response->body);
}

Result<void> check_archive_digest(std::string_view bytes, std::string_view expected_sha256,
                                  std::string_view display_name) {
    std::string actual = sha256_hex(bytes);
    // The expected value is trimmed and ASCII lower-cased before an exact comparison with the
    // computed digest.
    std::string expected = ascii_lower(trim(expected_sha256));
    if (actual == expected) return {};
    return fail(fmt::format("Failed to download {}: the archive's SHA-256 digest {} does not match "
                            "the expected {}.",
                            display_name, actual, expected.empty() ? "(none)" : expected));
}

namespace {

// Unpacks into `target`; texts that name a destination name it under `shown` instead.
Result<void> extract_node_archive_as(std::string_view archive, const fs::path& target,
                                     std::string_view top, const fs::path& shown) {
    // `shown` lets install_node_runtime unpack into a staging folder while every message names the
    // final runtime path.
    if (auto made = create_dir_all(target); !made) return made;
    // The root descriptor anchors every openat below, so all entries resolve inside this folder.
    FileDescriptor root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return fail(os_error_text(errno));
    FolderChain folders{std::move(root)};

    auto walked = walk_tar_gz(archive, [&](const TarEntry& entry) -> Result<TarStep> {
        const char* raw_path = entry.path();
        if (raw_path == nullptr) return fail(archive_error(entry.reader));

        // Every entry must start with the expected top folder. A leading "." or "/" component
        // never equals it, so "./..." and absolute names fail.
        std::vector<std::string> parts = path_components(raw_path);
        if (parts.empty() || parts.front() != top) return fail(std::string(kLayoutError));
        // The top folder is dropped, so its contents land directly in the target.
        parts.erase(parts.begin());
        for (const std::string& part : parts) {
            // A ".." anywhere refuses the whole archive, so no entry can climb out of the target.
            if (part == "..") return fail(std::string(kLayoutError));
        }
        fs::path destination = shown;
        for (const std::string& part : parts) destination /= part;

        mode_t type = entry.type();
        // A folder entry only opens or creates the chain; the archive's mode for it is not
        // applied.
        if (type == AE_IFDIR) {
            if (auto entered = folders.enter(parts, parts.size()); !entered) {
                return fail(entered.error());
            }
            return TarStep::Next;
        }
        if (parts.empty()) {
            // The top folder itself named as a file or a link: it is a folder already.
            return fail(os_error_text(type == AE_IFLNK ? EEXIST : EISDIR));
        }
        // Files and links need only their parent folders; the last part is the name made in it.
        auto folder = folders.enter(parts, parts.size() - 1);
        if (!folder) return fail(folder.error());
        const std::string& name = parts.back();

        if (type == AE_IFLNK) {
            const char* link = entry.link_target();
            if (link == nullptr || *link == '\0') {
                return fail(fmt::format("Missing symlink target for {}", path_text(destination)));
            }
            (void)::unlinkat(*folder, name.c_str(), 0);
            if (::symlinkat(link, *folder, name.c_str()) != 0) return fail(os_error_text(errno));
            return TarStep::Next;
        }
        // Every other entry type is written through write_file_entry as a regular file from the
        // entry's data.
        auto written = write_file_entry(entry.reader, entry.header, *folder, name, parts.front() == "bin");
        if (!written) return fail(written.error());
        return TarStep::Next;
    });
    if (!walked) return fail(walked.error());
    return {};
}

// Staging folders are named ".staging-<kind>-<16 hex digits>", with one of these kinds, or
// "removed-" and one of them for a runtime folder on its way out.
constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kRemovedKind = "removed-";
constexpr std::string_view kStagingKinds[] = {"node", "uv"};
// 16 hex digits is the width of a 64-bit random number printed with {:016x}.
constexpr size_t kStagingDigits = 16;

// True for the names `staging_name` gives, and only for those.
bool is_staging_name(std::string_view name) {
    // Example: ".staging-node-0123456789abcdef" and ".staging-removed-uv-0123456789abcdef" pass,
    // while ".staging-npm-0123456789abcdef" and a name with upper-case digits fail.
    if (!name.starts_with(kStagingPrefix) ||
        name.size() < kStagingPrefix.size() + kStagingDigits + 2) {
        return false;
    }
    const std::string_view digits = name.substr(name.size() - kStagingDigits);
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return false;
    }
    std::string_view kind = name.substr(kStagingPrefix.size());
    kind.remove_suffix(kStagingDigits);
    if (!kind.ends_with('-')) return false;
    kind.remove_suffix(1);
    if (kind.starts_with(kRemovedKind)) kind.remove_prefix(kRemovedKind.size());
    return std::find(std::begin(kStagingKinds), std::end(kStagingKinds), kind) !=
           std::end(kStagingKinds);
}

fs::path staging_name(const fs::path& folder, std::string_view kind) {
    // There is one generator per thread, seeded from random_device. A collision is left to the
    // caller's retry loop.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return folder / fmt::format("{}{}-{:016x}", kStagingPrefix, kind, random());
}

// The folder that holds `path`: "." for a bare name.
fs::path folder_of(const fs::path& path) {
    fs::path folder = path.parent_path();
    // Example: "runtime" has an empty parent and gives ".".
    return folder.empty() ? fs::path(".") : folder;
}

bool is_real_dir(const fs::path& path) {
    struct stat info {};
    // lstat is used, so a link to a folder is not a real folder and merge_tree never descends
    // through a link.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Moves every entry of `from` to the same path under `to`: folders on both sides are merged,
// anything else at `to` is replaced. At the top, `bin` goes last.
Result<void> merge_tree(const fs::path& from, const fs::path& to, bool top) {
    std::vector<fs::path> names;
    std::error_code error;
    // The names are collected first, so the renames below do not disturb the listing.
    for (fs::directory_iterator listing(from, error); !error && listing != fs::directory_iterator();
         listing.increment(error)) {
        names.push_back(listing->path().filename());
    }
    if (error) return fail(os_error_text(error.value()));
    // At the top, bin moves last, so bin/node, which node_runtime_usable checks, changes only
    // after the rest of the tree is in place.
    if (top) {
        std::stable_partition(names.begin(), names.end(),
                              [](const fs::path& name) { return name != "bin"; });
    }
    for (const fs::path& name : names) {
        const fs::path source = from / name;
        const fs::path destination = to / name;
        // Two real folders are merged recursively. Anything else, a link to a folder included, is
        // moved whole.
        if (is_real_dir(source) && is_real_dir(destination)) {
            if (auto merged = merge_tree(source, destination, false); !merged) return merged;
            continue;
        }
        if (::rename(source.c_str(), destination.c_str()) == 0) continue;
        // A folder with files, or a folder and a file meeting: the old entry goes first.
        if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST && errno != ENOTDIR) {
            return fail(os_error_text(errno));
        }
        // The old entry is removed before the second rename, so for a moment neither the old nor
        // the new one stands there.
        if (auto removed = remove_tree(destination); !removed) return removed;
        if (::rename(source.c_str(), destination.c_str()) != 0) return fail(os_error_text(errno));
    }
    return {};
}

}  // namespace

Result<void> extract_node_archive(std::string_view archive, const fs::path& target,
                                  std::string_view top) {
    // Messages name the target itself.
    return extract_node_archive_as(archive, target, top, target);
}

Result<StagingFolder> StagingFolder::create(const fs::path& folder, std::string_view kind) {
    // The parent folder is created first. Up to 16 random names are tried before giving up with
    // EEXIST.
    if (auto made = create_dir_all(folder); !made) return fail(made.error());
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path path = staging_name(folder, kind);
        // mkdir fails on any existing name, folder or not, so no existing path is ever taken over.
        if (::mkdir(path.c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            return fail(os_error_text(errno));
        }
        // The folder is opened without following links and locked with a non-blocking exclusive
        // flock, the lock remove_stale_staging checks for. It is then set to 0700, so only its
        // owner may enter.
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
            ::fchmod(fd.get(), 0700) != 0) {
            // errno is saved before remove_tree can change it.
            int error = errno;
            (void)remove_tree(path);
            return fail(os_error_text(error));
        }
        // The folder keeps the mode it was made with (0777 less the umask) for its real name.
        return StagingFolder(std::move(path), std::move(fd), info.st_mode & 07777);
    }
    return fail(os_error_text(EEXIST));
}

// The moved-from object gets an empty path, so its destructor removes nothing.
StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())),
      lock_(std::move(other.lock_)),
      mode_(other.mode_) {}

StagingFolder::~StagingFolder() {
    // Removed while still locked, so no other install takes it for a leftover meanwhile.
    if (!path_.empty()) (void)remove_tree(path_);
}

Result<void> StagingFolder::move_into_place(const fs::path& target) {
    // The mode saved at creation is restored before the folder takes its real name.
    if (::fchmod(lock_.get(), mode_) != 0) return fail(os_error_text(errno));
    // Every file is on disk before any of them shows under the real name.
    if (auto synced = sync_file_system(path_); !synced) return synced;
    // A plain rename works when nothing stands at target. The path is then cleared so the
    // destructor does not remove the new runtime.
    if (::rename(path_.c_str(), target.c_str()) == 0) {
        path_.clear();
        sync_folder_after_change(folder_of(target));
        return {};
    }
    int error = errno;
    // Only an existing folder at target is merged into; a file there, or any other error, fails.
    if (!((error == ENOTEMPTY || error == EEXIST || error == ENOTDIR) && is_dir(target))) {
        return fail(os_error_text(error));
    }
    // What remains of the staging folder after the merge is removed by the destructor.
    if (auto merged = merge_tree(path_, target, true); !merged) return merged;
    sync_folder_after_change(target);
    return {};
}

Result<void> StagingFolder::move_file_into_place(std::string_view name, const fs::path& target) {
    const fs::path file = path_ / name;
    // The file is synced before the rename, so its contents are on disk before it appears under
    // the target name.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) return fail(os_error_text(errno));
    if (::rename(file.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
    sync_folder_after_change(folder_of(target));
    return {};
}

// A failure to list the folder, including its absence, just ends the scan.
void remove_stale_staging(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator listing(folder, error); !error && listing != fs::directory_iterator();
         listing.increment(error)) {
        const fs::path& path = listing->path();
        // Only names staging_name produces and only real folders are touched; everything else in
        // the folder is left alone.
        if (!is_staging_name(path.filename().native()) || !is_real_dir(path)) continue;
        // The lock taken here is held while remove_tree runs and is released when fd closes.
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A staging folder locked by a running install is in use.
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        (void)remove_tree(path);
    }
}

void remove_runtime_folder(const fs::path& folder) {
    // Example: runtime/node is first renamed to runtime/.staging-removed-node- followed by 16 hex
    // digits. A removal cut short then leaves a name remove_stale_staging clears later. If that
    // rename fails, the folder is removed in place.
    const fs::path aside =
        staging_name(folder_of(folder), std::string(kRemovedKind) + folder.filename().string());
    if (::rename(folder.c_str(), aside.c_str()) == 0) {
        (void)remove_tree(aside);
    } else {
        (void)remove_tree(folder);
    }
}

void clear_quarantine(const fs::path& path) {
    ProcessOptions options;
    // xattr's output goes wherever the program's own output goes, and its exit status is ignored.
    options.stdin_mode = Stdio::Inherit;
    options.stdout_mode = Stdio::Inherit;
    options.stderr_mode = Stdio::Inherit;
    (void)run_process("xattr", {"-dr", "com.apple.quarantine", path.string()}, options);
}

Result<void> install_node_runtime(AppHandle& app) {
    auto dir = node_runtime_dir(app);
    if (!dir) return fail(dir.error());
    if (auto made = create_dir_all(*dir); !made) return made;

    std::string base = node_archive_base();
    std::string url = node_download_url(app.config());
    report_progress(app, fmt::format("Downloading Node.js {} (this may take a minute)...",
                                     kNodeVersion));
    append_log("INFO", fmt::format("Downloading Node.js from {}", url));
    auto archive = fetch_archive(url, "Node.js");
    if (!archive) return fail(archive.error());
    // The download is checked against the digest in the build configuration before anything is
    // unpacked.
    if (auto checked = check_archive_digest(*archive, app.config().node_archive_sha256, "Node.js");
        !checked) {
        return checked;
    }

    report_progress(app, "Extracting Node.js runtime...");
    // Unpacked beside the runtime folder and moved there whole: an install cut short never
    // leaves part of a runtime under its name.
    auto staging = StagingFolder::create(folder_of(*dir), "node");
    if (!staging) return fail(staging.error());
    // The archive is unpacked into the staging path, with messages naming the runtime folder.
    if (auto unpacked = extract_node_archive_as(*archive, staging->path(), base, *dir); !unpacked) {
        return unpacked;
    }
    // When the new tree is merged over an existing folder, files of the older install that the
    // archive lacks stay in place.
    if (auto placed = staging->move_into_place(*dir); !placed) return placed;

    report_progress(app, "Verifying Node.js installation...");
    fs::path node = node_binary_in(*dir);
    // Usability is checked again after the move, against the final path.
    if (!node_runtime_usable(*dir)) {
        return fail(fmt::format("Node.js installed but runtime is unusable at {}", path_text(node)));
    }
    // Only the node binary's quarantine attribute is cleared, and a failure to clear it does not
    // fail the install.
    clear_quarantine(node);
    return {};
}

}  // namespace tavrin
