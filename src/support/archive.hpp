#pragma once
// Small helpers over libarchive's reader shared by the archive unpackers.
#include <archive.h>
#include <archive_entry.h>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

/// One entry of a tar archive as `walk_tar_gz` hands it over: its header, and the reader
/// positioned at its data.
struct TarEntry {
    struct archive* reader;
    struct archive_entry* header;

    /// The full path, long names and PAX records resolved: the local form, else the UTF-8
    /// form; null when the archive gives neither.
    const char* path() const;
    /// The entry's type: AE_IFREG, AE_IFDIR, AE_IFLNK, ...
    mode_t type() const { return archive_entry_filetype(header); }
    /// A link's target (local form, else UTF-8 form), or null.
    const char* link_target() const;
};

/// What a visitor of `walk_tar_gz` wants next.
enum class TarStep { Next, Stop };
/// Looks at one entry (and may read its data); an error ends the walk with it.
using TarVisitor = std::function<Result<TarStep>(const TarEntry& entry)>;

/// Reads the gzip-compressed tar archive held in `bytes` entry by entry, in archive order,
/// handing each to `visit`; the callers keep their own rules for paths and types. Returns
/// true when a visitor stopped the walk, false when the archive ended. A failure to open
/// the archive or to read an entry's header returns the reader's text, a visitor's error
/// that error.
Result<bool> walk_tar_gz(std::string_view bytes, const TarVisitor& visit);

}  // namespace tavrin
