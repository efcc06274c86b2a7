#include "support/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

Result<void> atomic_write(const std::filesystem::path& link_or_path, std::string_view bytes,
                          std::optional<unsigned> mode) {
    // Renaming over a link would replace the link; write the file it leads to instead.
    std::filesystem::path path = link_or_path;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::error_code ignored;
        std::filesystem::path target = std::filesystem::weakly_canonical(path, ignored);
        if (!ignored) path = target;
    }
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    struct stat old {};
    bool had_old = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder / fmt::format(".{}.{:016x}.tmp", path.filename().native(), random());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return fail(os_error_text(errno));
    }
    if (fd < 0) return fail(os_error_text(EEXIST));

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

Result<void> copy_file_contents(const std::filesystem::path& source, const std::filesystem::path& target,
                                bool create_new) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) {
        return fail("the source path is neither a regular file nor a symlink to a regular file");
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (create_new ? O_EXCL : O_TRUNC);
    FileDescriptor out(::open(target.c_str(), flags, info.st_mode & 07777));
    if (out.get() < 0) return fail(os_error_text(errno));
    // A new file that does not get its whole content is not left behind.
    struct PartialCopy {
        const std::filesystem::path* remove;
        ~PartialCopy() {
            if (remove != nullptr) ::unlink(remove->c_str());
        }
    } partial{create_new ? &target : nullptr};
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t written = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
            if (written < 0) {
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            done += written;
        }
    }
    if (::fchmod(out.get(), info.st_mode & 07777) != 0) return fail(os_error_text(errno));
    partial.remove = nullptr;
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
