#include "support/archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_descriptor.hpp"
#include "support/fs.hpp"

namespace tavrin {

std::string archive_error(struct archive* reader) {
    const char* text = archive_error_string(reader);
    return text != nullptr ? text : "unknown archive error";
}

Result<void> copy_entry_to_file(struct archive* reader, const std::filesystem::path& path,
                                std::span<char> buffer,
                                const std::function<std::string(struct archive*)>& read_error) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(os_error_text(errno));
    for (;;) {
        la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) return fail(read_error(reader));
        for (la_ssize_t done = 0; done < n;) {
            ssize_t written =
                ::write(fd.get(), buffer.data() + done, static_cast<size_t>(n - done));
            if (written < 0) {
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            done += written;
        }
    }
    if (fd.close() != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace tavrin
