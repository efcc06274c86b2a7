/*
 * Streams a gzip tar held in memory through libarchive: walk_tar_gz opens a reader on the bytes,
 * reads header after header and hands each visitor a TarEntry whose reader sits at that entry's
 * data, so a visitor may call copy_entry_to_file with entry.reader before the next header is read.
 */
#include "support/archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_descriptor.hpp"
#include "support/fs.hpp"

namespace tavrin {

std::string archive_error(struct archive* reader) {
    const char* text = archive_error_string(reader);
    // libarchive may have no text for the error, so a fixed message stands in.
    return text != nullptr ? text : "unknown archive error";
}

Result<void> copy_entry_to_file(struct archive* reader, const std::filesystem::path& path,
                                std::span<char> buffer,
                                const std::function<std::string(struct archive*)>& read_error) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(os_error_text(errno));
    for (;;) {
        // Zero means the entry's data is done, a negative count a read failure.
        la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) return fail(read_error(reader));
        // Short writes are resumed: for n=8192 and a first write of 4096, the next write sends the
        // remaining 4096 from buffer+4096.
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
    // A failed close is reported too, since a write error may only show there.
    if (fd.close() != 0) return fail(os_error_text(errno));
    return {};
}

const char* TarEntry::path() const {
    const char* path = archive_entry_pathname(header);
    return path != nullptr ? path : archive_entry_pathname_utf8(header);
}

const char* TarEntry::link_target() const {
    const char* link = archive_entry_symlink(header);
    return link != nullptr ? link : archive_entry_symlink_utf8(header);
}

Result<bool> walk_tar_gz(std::string_view bytes, const TarVisitor& visit) {
    ArchiveReader reader(archive_read_new());
    if (!reader) return fail(os_error_text(ENOMEM));
    // Only gzip-compressed tar is enabled, so other input fails at open or at the first header.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return fail(archive_error(reader.get()));
    }
    for (;;) {
        struct archive_entry* header = nullptr;
        int status = archive_read_next_header(reader.get(), &header);
        if (status == ARCHIVE_EOF) return false;
        // Headers read with ARCHIVE_WARN are still visited; anything worse ends the walk.
        if (status < ARCHIVE_WARN) return fail(archive_error(reader.get()));
        auto step = visit(TarEntry{reader.get(), header});
        if (!step) return fail(std::move(step.error()));
        if (*step == TarStep::Stop) return true;
    }
}

}  // namespace tavrin
