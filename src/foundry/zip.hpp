#pragma once
// Unpacking a zip archive held in memory into a folder.
#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace tavrin {

/// Writes the archive's folders and files under `target`, entry by entry in the order of
/// the central directory. Entries whose name is absolute or holds a ".." component are
/// skipped; a name ending in "/" is a folder; every other entry becomes a regular file
/// (links included) created with mode 0666 less the umask and streamed through one 8 KiB
/// buffer; a file whose content does not match its CRC-32 fails once all of it is written.
/// Archives that name a disk other than the first are refused. The first failure ends it
/// with the reader's or the file system's text; what was written before stays.
Result<void> extract_zip(std::string_view archive, const std::filesystem::path& target);

}  // namespace tavrin
