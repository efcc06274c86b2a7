/*
 * Builds a gzip-compressed tar archive in a std::string. libarchive writes through a callback that
 * appends each compressed block to the caller's string. Each TarEntry becomes one header, followed
 * by its bytes when it is a non-empty file, in the vector's order. The string is complete only
 * after the writer is closed.
 */
#include "support/archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace tavrin::testing {

namespace {

// Write callback for archive_write_open. `out` is the std::string given as client data, and
// reporting the full length as written tells libarchive that nothing is left to retry.
la_ssize_t append_to_string(archive*, void* out, const void* buffer, size_t length) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    std::string out;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // A last-block size of 1 lets the writer end the output right after the data instead of
    // padding the final block out to full size.
    archive_write_set_bytes_in_last_block(writer, 1);
    // No open or close callbacks are passed, because the sink is only the in-memory string.
    if (archive_write_open(writer, &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(writer));
    }
    for (const TarEntry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, item.mode);
        switch (item.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size has to be set before the header is written and must match the bytes
                // written after it. Directories and symlinks carry no size.
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
                break;
            case TarEntry::Kind::Directory:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.link.c_str());
                break;
        }
        archive_write_header(writer, entry);
        // An empty file gets a header alone.
        if (item.kind == TarEntry::Kind::File && !item.data.empty()) {
            archive_write_data(writer, item.data.data(), item.data.size());
        }
        archive_entry_free(entry);
    }
    // Closing flushes the last tar blocks and the gzip trailer through the callback, so `out` is
    // incomplete until this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

}  // namespace tavrin::testing
