#include "support/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "support/file_descriptor.hpp"

namespace tavrin {

std::string os_error_text(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

Result<std::string> read_file(const std::filesystem::path& path) { return read_file_from(path, 0); }

Result<std::string> read_file_from(const std::filesystem::path& path, uint64_t offset) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(os_error_text(errno));
    if (offset > 0 && ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return fail(os_error_text(errno));
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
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

std::unexpected<OsError> os_fail(int code) {
    return std::unexpected(OsError{code, os_error_text(code)});
}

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
    /// The file has another name now; nothing is removed.
    void keep() { path_.clear(); }

private:
    std::filesystem::path path_;
    FileDescriptor fd_;
};

std::expected<TempFile, OsError> create_temp_beside(const std::filesystem::path& path,
                                                    unsigned mode) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path name =
            folder / fmt::format(".{}.{:016x}.tmp", path.filename().native(), random());
        FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd) return TempFile(std::move(name), std::move(fd));
        if (errno != EEXIST) return os_fail(errno);
    }
    return os_fail(EEXIST);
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
    // The rename needs only the folder's permission; the file's own must allow the change too.
    if (auto writable = check_may_write(path); !writable) return writable;
    struct stat old {};
    bool had_old = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    auto temp = create_temp_beside(path, 0666);
    if (!temp) return fail(temp.error().text);
    const int fd = temp->fd().get();
    if (auto written = write_all(fd, bytes); !written) return fail(written.error().text);
    if (mode) {
        if (::fchmod(fd, *mode) != 0) return fail(os_error_text(errno));
    } else if (had_old) {
        if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(os_error_text(errno));
    }
    if (::fsync(fd) != 0) return fail(os_error_text(errno));
    if (temp->fd().close() != 0) return fail(os_error_text(errno));
    if (::rename(temp->path().c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
    temp->keep();
    return {};
}

Result<void> create_dir_all(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return fail(os_error_text(error.value()));
    return {};
}

namespace {

/// Copies everything `in` still has to `out` and gives `out` the permission bits `mode`.
std::expected<void, OsError> copy_descriptor(int in, int out, unsigned mode) {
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
    if (::fchmod(out, mode) != 0) return os_fail(errno);
    return {};
}

/// A copy's source, open for reading, with its permission bits.
struct CopySource {
    FileDescriptor fd;
    unsigned mode = 0;
};

/// Opens the regular file at `path` (a link there is followed); anything else fails.
std::expected<CopySource, OsError> open_copy_source(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return os_fail(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_fail(errno);
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(OsError{
            0, "the source path is neither a regular file nor a symlink to a regular file"});
    }
    return CopySource{std::move(fd), static_cast<unsigned>(info.st_mode & 07777)};
}

}  // namespace

Result<void> copy_file_contents(const std::filesystem::path& source,
                                const std::filesystem::path& target) {
    auto in = open_copy_source(source);
    if (!in) return fail(in.error().text);
    FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, in->mode));
    if (!out) return fail(os_error_text(errno));
    if (auto copied = copy_descriptor(in->fd.get(), out.get(), in->mode); !copied) {
        return fail(copied.error().text);
    }
    return {};
}

std::expected<void, OsError> copy_file_new(const std::filesystem::path& source,
                                           const std::filesystem::path& target) {
    auto in = open_copy_source(source);
    if (!in) return std::unexpected(in.error());
    // A taken name is known without copying; the final link still refuses a late rival.
    struct stat taken {};
    if (::lstat(target.c_str(), &taken) == 0) return os_fail(EEXIST);
    // The copy grows under a temporary name, so an interrupted copy never stands under the
    // target's name, and is linked there whole.
    auto temp = create_temp_beside(target, in->mode);
    if (!temp) return std::unexpected(temp.error());
    if (auto copied = copy_descriptor(in->fd.get(), temp->fd().get(), in->mode); !copied) {
        return copied;
    }
    if (::fsync(temp->fd().get()) != 0) return os_fail(errno);
    temp->fd().reset();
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
        } else if (!keep_existing || !path_exists(target / name)) {
            copied = copy_file_contents(source / name, target / name);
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
