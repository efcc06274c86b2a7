#pragma once
// Small helpers over libarchive's reader shared by the archive unpackers.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "support/result.hpp"

namespace tavrin {

struct ArchiveReadFree {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};
/// An archive reader, freed with its owner.
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadFree>;

/// The reader's last error text.
std::string archive_error(struct archive* reader);

/// Streams the current entry's data into the file at `path` (created with mode 0666 less
/// the umask, or truncated) through `buffer`. A reading failure returns `read_error` of the
/// reader (the reader's own text by default), a file failure the system's text.
Result<void> copy_entry_to_file(struct archive* reader, const std::filesystem::path& path,
                                std::span<char> buffer,
                                const std::function<std::string(struct archive*)>& read_error = archive_error);

}  // namespace tavrin
