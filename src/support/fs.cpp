#include "support/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "support/file_descriptor.hpp"
#include "support/text.hpp"

namespace tavrin {

std::string os_error_text(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

namespace {

std::unexpected<OsError> os_fail(int code) {
    return std::unexpected(OsError{code, os_error_text(code)});
}

/// What a failed open of `path` ends with. A socket cannot be opened at all, nor a FIFO
/// without a reader for writing without waiting (both ENXIO): they are named for what they are.
std::unexpected<OsError> open_failure(int error, const std::filesystem::path& path) {
    struct stat info {};
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return std::unexpected(OsError{0, not_regular_text(path)});
    }
    return os_fail(error);
}

/// A regular file open for reading, with its status.
struct RegularFile {
    FileDescriptor fd;
    struct stat info {};
};

/// Opens the regular file at `path` (links followed) for reading. O_NONBLOCK keeps a FIFO
/// without a writer from holding the open; anything but a regular file then fails, a folder
/// with EISDIR as a read of it would.
std::expected<RegularFile, OsError> open_regular(const std::filesystem::path& path) {
    RegularFile file{FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))};
    if (!file.fd) return open_failure(errno, path);
    if (::fstat(file.fd.get(), &file.info) != 0) return os_fail(errno);
    if (S_ISDIR(file.info.st_mode)) return os_fail(EISDIR);
    if (!S_ISREG(file.info.st_mode)) return std::unexpected(OsError{0, not_regular_text(path)});
    return file;
}

/// True for the bytes that go on a UTF-8 character rather than start one.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

/// Appends to `out` (at most `limit` bytes long) what `fd` holds up to its end, until `out`
/// is `limit` bytes long; answers true when the file holds more than that.
std::expected<bool, OsError> read_up_to(int fd, size_t limit, std::string& out) {
    char buffer[65536];
    for (;;) {
        // One byte past the limit tells a longer file from one that ends there.
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size() + 1));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_fail(errno);
        }
        if (n == 0) return false;
        const size_t room = limit - out.size();
        if (static_cast<size_t>(n) > room) {
            out.append(buffer, room);
            return true;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

std::string not_regular_text(const std::filesystem::path& path) {
    return fmt::format("Not a regular file: {}", path_text(path));
}

std::string too_large_text(const std::filesystem::path& path) {
    return fmt::format("File is too large to read: {}", path_text(path));
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto file = open_regular(path);
    if (!file) return fail(file.error().text);
    // Refused before anything is allocated; a file that grows meanwhile meets the read's limit.
    const auto length = static_cast<uint64_t>(file->info.st_size);
    if (length > kMaxReadBytes) return fail(too_large_text(path));
    std::string out;
    out.reserve(length);
    auto more = read_up_to(file->fd.get(), kMaxReadBytes, out);
    if (!more) return fail(more.error().text);
    if (*more) return fail(too_large_text(path));
    if (auto text = require_utf8(out); !text) return fail(text.error());
    return out;
}

Result<std::string> read_text_tail(const std::filesystem::path& path, uint64_t offset,
                                   uint64_t max_bytes) {
    auto file = open_regular(path);
    if (!file) return fail(file.error().text);
    const int fd = file->fd.get();
    const auto length = static_cast<uint64_t>(file->info.st_size);
    uint64_t start = std::min(offset, length);
    const bool cut = length - start > max_bytes;
    // A cut read takes the byte before its part too, which tells whether a line starts there.
    if (cut) start = length - max_bytes - 1;
    if (start > 0 && ::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
        return fail(os_error_text(errno));
    }
    std::string out;
    out.reserve(length - start);
    auto more = read_up_to(fd, static_cast<size_t>(max_bytes) + 1, out);
    if (!more) return fail(more.error().text);
    if (*more) {
        // The file grew while it was read: past the length measured first, only whole lines.
        const size_t measured = std::min<size_t>(length - start, out.size());
        const size_t line_end = out.rfind('\n');
        out.resize(line_end != std::string::npos && line_end + 1 >= measured ? line_end + 1
                                                                             : measured);
    }
    if (cut && !out.empty()) {
        size_t begin = 1;
        if (out.front() != '\n') {
            const size_t line_break = out.find('\n', 1);
            if (line_break != std::string::npos) {
                begin = line_break + 1;
            } else {
                // One line longer than the whole part: it starts at a character, at least.
                while (begin < out.size() && is_continuation_byte(out[begin])) ++begin;
            }
        }
        out.erase(0, begin);
    }
    if (auto text = require_utf8(out); !text) return fail(text.error());
    return out;
}

FileDescriptor open_regular_for_append(const std::filesystem::path& path) {
    // Without a reader a FIFO fails to open for writing (ENXIO) rather than waiting for one.
    FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return fd;
}

Result<std::filesystem::path> resolve_links(const std::filesystem::path& start) {
    // As many links as the system itself follows before it reports a loop.
    constexpr int kMaxLinks = 40;
    std::filesystem::path path = start;
    for (int followed = 0;; ++followed) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) return path;
            return fail(os_error_text(errno));
        }
        if (!S_ISLNK(info.st_mode)) return path;
        if (followed == kMaxLinks) return fail(os_error_text(ELOOP));
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 256), '\0');
        for (;;) {
            ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0) return fail(os_error_text(errno));
            if (static_cast<size_t>(n) < target.size()) {
                target.resize(static_cast<size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        std::filesystem::path next = target;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
}

Result<void> check_may_write(const std::filesystem::path& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return {};
    return fail(os_error_text(errno));
}

namespace {

// Temporary files are named ".<target name>.<16 hex digits>.tmp".
constexpr size_t kTempDigits = 16;
constexpr std::string_view kTempSuffix = ".tmp";

std::atomic<void (*)(const std::filesystem::path&)> temp_file_written_hook{nullptr};

// The group argument of fchown that changes nothing.
constexpr gid_t kMadeGroup = static_cast<gid_t>(-1);

/// A new, empty file beside a target, open for writing. Its name is removed again when it
/// goes out of scope, unless `keep` was called once the file stands under the target's name.
class TempFile {
public:
    TempFile(std::filesystem::path path, FileDescriptor fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}
    TempFile(TempFile&& other) noexcept
        : path_(std::exchange(other.path_, std::filesystem::path())), fd_(std::move(other.fd_)) {}
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::filesystem::path& path() const { return path_; }
    FileDescriptor& fd() { return fd_; }
    /// The last byte is written: gives the file `group` (`kMadeGroup` keeps the one it was
    /// made with), then its final permission bits. Where the group cannot be given, the
    /// group's bits are dropped: the group the file has instead (a setgid folder's, say) gets
    /// no access it never had.
    std::expected<void, OsError> finish(unsigned mode, gid_t group) {
        if (auto hook = temp_file_written_hook.load()) hook(path_);
        if (::fchown(fd_.get(), static_cast<uid_t>(-1), group) != 0) mode &= ~070u;
        if (::fchmod(fd_.get(), mode) != 0) return os_fail(errno);
        return {};
    }
    /// The file has another name now; nothing is removed.
    void keep() { path_.clear(); }

private:
    std::filesystem::path path_;
    FileDescriptor fd_;
};

/// The folder a file's temporary files go to: its own, "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

/// A temporary file beside `path`, readable and writable by its owner alone.
std::expected<TempFile, OsError> create_temp_beside(const std::filesystem::path& path) {
    const std::filesystem::path folder = folder_of(path);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path name =
            folder / fmt::format(".{}.{:016x}{}", path.filename().native(), random(), kTempSuffix);
        FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd) return TempFile(std::move(name), std::move(fd));
        if (errno != EEXIST) return os_fail(errno);
    }
    return os_fail(EEXIST);
}

/// The target name in a temporary file's name ".<name>.<16 hex digits>.tmp"; none for any
/// other name.
std::optional<std::string_view> temp_target_name(std::string_view entry) {
    constexpr size_t kTail = 1 + kTempDigits + kTempSuffix.size();
    if (entry.size() <= 1 + kTail || entry.front() != '.' || !entry.ends_with(kTempSuffix)) {
        return std::nullopt;
    }
    std::string_view tail = entry.substr(entry.size() - kTail);
    if (tail.front() != '.') return std::nullopt;
    for (char c : tail.substr(1, kTempDigits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return entry.substr(1, entry.size() - 1 - kTail);
}

/// The process's file mode creation mask. Linux shows it without changing it; elsewhere it
/// is set and at once set back.
mode_t process_umask() {
    if (auto status = read_text_file("/proc/self/status")) {
        size_t at = status->find("\nUmask:");
        if (at != std::string::npos) {
            return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
        }
    }
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

/// Gives the whole file `temp` the name `target` when no file has that name yet; `temp`'s
/// own name is gone afterwards either way.
std::expected<void, OsError> move_to_free_name(TempFile& temp,
                                               const std::filesystem::path& target) {
    if (::link(temp.path().c_str(), target.c_str()) == 0) return {};
    int error = errno;
#ifdef RENAME_NOREPLACE
    // A folder that takes no hard links may still rename without replacing.
    if (error != EEXIST && ::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, target.c_str(),
                                       RENAME_NOREPLACE) == 0) {
        temp.keep();
        return {};
    }
#endif
    return os_fail(error);
}

}  // namespace

void set_temp_file_written_hook(void (*hook)(const std::filesystem::path& temp)) {
    temp_file_written_hook.store(hook);
}

void remove_stale_temp_files(const std::filesystem::path& folder,
                             const std::function<bool(std::string_view name)>& owned,
                             std::chrono::seconds older_than) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const int folder_fd = ::dirfd(listing);
    const time_t stale_before = ::time(nullptr) - static_cast<time_t>(older_than.count());
    while (const dirent* entry = ::readdir(listing)) {
        auto target = temp_target_name(entry->d_name);
        if (!target || !owned(*target)) continue;
        struct stat info {};
        if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode)) continue;
        if (older_than.count() > 0 && info.st_mtime >= stale_before) continue;
        ::unlinkat(folder_fd, entry->d_name, 0);
    }
    ::closedir(listing);
}

std::expected<void, OsError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_fail(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> atomic_write(const std::filesystem::path& link_or_path, std::string_view bytes,
                          std::optional<unsigned> mode) {
    // Renaming over a link would replace the link; write the file it leads to instead.
    auto resolved = resolve_links(link_or_path);
    if (!resolved) return fail(resolved.error());
    const std::filesystem::path& path = *resolved;
    if (path.has_parent_path()) {
        if (auto made = create_dir_all(path.parent_path()); !made) return made;
    }
    // The rename needs only the folder's permission; the file's own must allow the change too.
    if (auto writable = check_may_write(path); !writable) return writable;
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    // A FIFO, a device or a socket is never replaced by a file. A folder makes the rename fail.
    if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
        return fail(not_regular_text(link_or_path));
    }
    const unsigned final_mode = mode                             ? *mode
                                : exists && S_ISREG(old.st_mode) ? old.st_mode & 07777
                                                                 : 0666 & ~process_umask();

    // The new file keeps the old one's group, so a save never hands it to another group.
    const gid_t group = exists && S_ISREG(old.st_mode) ? old.st_gid : kMadeGroup;

    const std::string name = path.filename().native();
    remove_stale_temp_files(folder_of(path),
                            [&](std::string_view target) { return target == name; });
    auto temp = create_temp_beside(path);
    if (!temp) return fail(temp.error().text);
    const int fd = temp->fd().get();
    if (auto written = write_all(fd, bytes); !written) return fail(written.error().text);
    if (auto finished = temp->finish(final_mode, group); !finished) {
        return fail(finished.error().text);
    }
    if (::fsync(fd) != 0) return fail(os_error_text(errno));
    if (temp->fd().close() != 0) return fail(os_error_text(errno));
    if (::rename(temp->path().c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
    temp->keep();
    sync_folder_after_change(folder_of(path));
    return {};
}

Result<void> sync_folder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(os_error_text(errno));
    // Some file systems take no fsync of a folder; they order their entries themselves.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        return fail(os_error_text(errno));
    }
    return {};
}

namespace {
std::atomic<SupportWarningSink> warning_sink{nullptr};
}  // namespace

void set_support_warning_sink(SupportWarningSink sink) { warning_sink.store(sink); }

void support_warning(std::string_view message) {
    if (SupportWarningSink sink = warning_sink.load()) sink(message);
}

void sync_folder_after_change(const std::filesystem::path& folder) {
    auto synced = sync_folder(folder);
    if (synced) return;
    support_warning(
        fmt::format("Could not sync the folder {}: {}", path_text(folder), synced.error()));
}

Result<void> sync_file_system(const std::filesystem::path& path) {
#ifdef __linux__
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(os_error_text(errno));
    if (::syncfs(fd.get()) != 0) return fail(os_error_text(errno));
#else
    (void)path;
    ::sync();
#endif
    return {};
}

Result<void> create_dir_all(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return fail(os_error_text(error.value()));
    return {};
}

namespace {

/// Copies everything `in` still has to `out`.
std::expected<void, OsError> copy_descriptor(int in, int out) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_fail(errno);
        }
        if (n == 0) break;
        if (auto written = write_all(out, {buffer, static_cast<size_t>(n)}); !written) {
            return written;
        }
    }
    return {};
}

/// A copy's source, open for reading, with its permission bits and group.
struct CopySource {
    FileDescriptor fd;
    unsigned mode = 0;
    gid_t group = 0;
};

/// Opens the regular file at `path` (a link there is followed); anything else fails.
std::expected<CopySource, OsError> open_copy_source(const std::filesystem::path& path) {
    auto file = open_regular(path);
    if (!file) {
        if (file.error().code != EISDIR) return std::unexpected(file.error());
        return std::unexpected(OsError{
            0, "the source path is neither a regular file nor a symlink to a regular file"});
    }
    return CopySource{std::move(file->fd), static_cast<unsigned>(file->info.st_mode & 07777),
                      file->info.st_gid};
}

}  // namespace

Result<void> copy_file_contents(const std::filesystem::path& source,
                                const std::filesystem::path& target) {
    auto in = open_copy_source(source);
    if (!in) return fail(in.error().text);
    FileDescriptor out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!out) return fail(open_failure(errno, target).error().text);
    struct stat info {};
    if (::fstat(out.get(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(not_regular_text(target));
    // A file that was there keeps its bits until the end; no wider than 0600 meanwhile.
    if ((info.st_mode & 07777 & ~0600u) != 0 && ::fchmod(out.get(), info.st_mode & 0600) != 0) {
        return fail(os_error_text(errno));
    }
    if (auto copied = copy_descriptor(in->fd.get(), out.get()); !copied) {
        return fail(copied.error().text);
    }
    if (::fchmod(out.get(), in->mode) != 0) return fail(os_error_text(errno));
    return {};
}

namespace {

// The copy of `source` under a temporary name beside `target`, whole and synced, with the
// source's permission bits and the group `group` says; still to be given the target's name.
std::expected<TempFile, OsError> copy_to_temp(const CopySource& in,
                                              const std::filesystem::path& target, gid_t group) {
    auto temp = create_temp_beside(target);
    if (!temp) return std::unexpected(temp.error());
    if (auto copied = copy_descriptor(in.fd.get(), temp->fd().get()); !copied) {
        return std::unexpected(copied.error());
    }
    if (auto finished = temp->finish(in.mode, group); !finished) {
        return std::unexpected(finished.error());
    }
    if (::fsync(temp->fd().get()) != 0) return os_fail(errno);
    temp->fd().reset();
    return temp;
}

}  // namespace

Result<void> copy_file_replacing(const std::filesystem::path& source,
                                 const std::filesystem::path& target) {
    auto in = open_copy_source(source);
    if (!in) return fail(in.error().text);
    auto temp = copy_to_temp(*in, target, kMadeGroup);
    if (!temp) return fail(temp.error().text);
    if (::rename(temp->path().c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
    temp->keep();
    return {};
}

std::expected<void, OsError> copy_file_new(const std::filesystem::path& source,
                                           const std::filesystem::path& target, CopyGroup group) {
    auto in = open_copy_source(source);
    if (!in) return std::unexpected(in.error());
    // A taken name is known without copying; the final link still refuses a late rival.
    struct stat taken {};
    if (::lstat(target.c_str(), &taken) == 0) return os_fail(EEXIST);
    // The copy grows under a temporary name, so an interrupted copy never stands under the
    // target's name, and is linked there whole.
    auto temp = copy_to_temp(*in, target, group == CopyGroup::Source ? in->group : kMadeGroup);
    if (!temp) return std::unexpected(temp.error());
    return move_to_free_name(*temp, target);
}

namespace {

// The walk of both tree copies. std::filesystem::copy does not do: it follows a link to a
// folder into it (a link here is copied as a file, so one to a folder fails), gives new
// folders the source's modes rather than 0777 less the umask, and fails with other texts.
Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                       bool keep_existing) {
    if (auto made = create_dir_all(target); !made) return made;
    std::error_code error;
    std::filesystem::directory_iterator listing(source, error);
    if (error) return fail(os_error_text(error.value()));
    for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        std::filesystem::file_status status = listing->symlink_status(error);
        if (error) return fail(os_error_text(error.value()));
        const std::filesystem::path name = listing->path().filename();
        Result<void> copied;
        if (std::filesystem::is_directory(status)) {
            copied = copy_tree(source / name, target / name, keep_existing);
        } else if (!keep_existing) {
            copied = copy_file_contents(source / name, target / name);
        } else if (!path_exists(target / name)) {
            // A killed copy leaves at most a temporary file, never part of one under the name.
            auto made = copy_file_new(source / name, target / name, CopyGroup::Made);
            if (!made && made.error().code != EEXIST) copied = fail(made.error().text);
        }
        if (!copied) return copied;
    }
    if (error) return fail(os_error_text(error.value()));
    return {};
}

}  // namespace

Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                const std::filesystem::path& target) {
    return copy_tree(source, target, /*keep_existing=*/false);
}

Result<void> copy_tree_missing(const std::filesystem::path& source,
                               const std::filesystem::path& target) {
    if (!path_exists(source)) return {};
    return copy_tree(source, target, /*keep_existing=*/true);
}

std::expected<void, OsError> rename_to_free_name(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) {
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return os_fail(errno);
#elif defined(RENAME_EXCL)
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return {};
    if (errno != ENOTSUP) return os_fail(errno);
#endif
    struct stat taken {};
    if (::lstat(to.c_str(), &taken) == 0) return os_fail(EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) return os_fail(errno);
    return {};
}

Result<void> remove_tree(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return fail(os_error_text(error.value()));
    return {};
}

bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_dir(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<void> check_is_dir(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(os_error_text(ENOTDIR));
    return {};
}

bool is_regular(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_symlink_at(int folder_fd, const char* name) {
    struct stat info {};
    return ::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

Result<uint64_t> file_length(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
    return static_cast<uint64_t>(info.st_size);
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::optional<std::filesystem::path> parent_dir(const std::filesystem::path& path) {
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    if (text.empty() || text == "/") return std::nullopt;
    size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) return std::filesystem::path();
    std::string_view folder = text.substr(0, slash);
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    return std::filesystem::path(folder.empty() ? std::string_view("/") : folder);
}

}  // namespace tavrin
