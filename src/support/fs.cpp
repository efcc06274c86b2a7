#include "support/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace tavrin {

std::string os_error_text(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

Result<std::string> read_file(const std::filesystem::path& path) { return read_file_from(path, 0); }

Result<std::string> read_file_from(const std::filesystem::path& path, uint64_t offset) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        int error = errno;
        ::close(fd);
        return fail(os_error_text(error));
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return fail(os_error_text(error));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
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

/// A new, empty file in the folder of `path`, named after it, open for writing.
struct TempFile {
    std::filesystem::path path;
    int fd = -1;
};

Result<TempFile> create_temp_beside(const std::filesystem::path& path, unsigned mode) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        TempFile temp;
        temp.path = folder / fmt::format(".{}.{:016x}.tmp", path.filename().native(), random());
        temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (temp.fd >= 0) return temp;
        if (errno != EEXIST) return fail(os_error_text(errno));
    }
    return fail(os_error_text(EEXIST));
}

/// Gives the whole file at `temp` the name `target` when no file has that name yet; `temp`'s
/// own name is gone afterwards either way.
Result<void> move_to_free_name(const std::filesystem::path& temp,
                               const std::filesystem::path& target) {
    if (::link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
        return {};
    }
    int error = errno;
#ifdef RENAME_NOREPLACE
    // A folder that takes no hard links may still rename without replacing.
    if (error != EEXIST &&
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
#endif
    ::unlink(temp.c_str());
    return fail(os_error_text(error));
}

}  // namespace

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

    auto temp_file = create_temp_beside(path, 0666);
    if (!temp_file) return fail(temp_file.error());
    const std::filesystem::path& temp = temp_file->path;
    int fd = temp_file->fd;

    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(os_error_text(error));
    };
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (mode) {
        if (::fchmod(fd, *mode) != 0) return abandon(errno);
    } else if (had_old) {
        if (::fchmod(fd, old.st_mode & 07777) != 0) return abandon(errno);
    }
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return fail(os_error_text(error));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return fail(os_error_text(error));
    }
    return {};
}

Result<void> create_dir_all(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return fail(os_error_text(error.value()));
    return {};
}

namespace {

/// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

namespace {

/// Copies everything `in` still has to `out` and gives `out` the permission bits `mode`.
Result<void> copy_descriptor(int in, int out, unsigned mode) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t written = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (written < 0) {
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            done += written;
        }
    }
    if (::fchmod(out, mode) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace

Result<void> copy_file_contents(const std::filesystem::path& source, const std::filesystem::path& target,
                                bool create_new) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) {
        return fail("the source path is neither a regular file nor a symlink to a regular file");
    }
    const unsigned mode = info.st_mode & 07777;
    if (!create_new) {
        FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
        if (out.get() < 0) return fail(os_error_text(errno));
        return copy_descriptor(in.get(), out.get(), mode);
    }
    // A taken name is known without copying; the final link still refuses a late rival.
    struct stat taken {};
    if (::lstat(target.c_str(), &taken) == 0) return fail(os_error_text(EEXIST));
    // The copy grows under a temporary name, so an interrupted copy never stands under the
    // target's name, and is linked there whole.
    auto temp = create_temp_beside(target, mode);
    if (!temp) return fail(temp.error());
    Result<void> copied;
    {
        FileDescriptor out(temp->fd);
        copied = copy_descriptor(in.get(), out.get(), mode);
        if (copied && ::fsync(out.get()) != 0) copied = fail(os_error_text(errno));
    }
    if (!copied) {
        ::unlink(temp->path.c_str());
        return copied;
    }
    return move_to_free_name(temp->path, target);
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
