/*
 * Extracts a zip archive held in memory into a folder. The central directory is found from the end
 * record or its ZIP64 counterpart, and each entry's name, method, CRC-32, sizes and offset are
 * read from it. Every entry is then opened and classified. File entries are fed to a libarchive
 * zip reader as one stream of rebuilt local headers, each followed by that entry's compressed
 * bytes, so libarchive only decompresses while the sizes, method and CRC come from the central
 * directory. write_entry writes each decoded entry into its file and checks the CRC-32 with zlib.
 * If an entry is refused, the entries before it are still written before that refusal is returned.
 */
#include "foundry/zip.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/archive.hpp"
#include "support/file_descriptor.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace {

namespace fs = std::filesystem;

// These are the signatures of the zip record types, compared as little-endian 32-bit values read
// at a record's start.
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagUtf8 = 0x0800;
// This is the size of the end-of-central-directory record when it has no trailing comment.
constexpr size_t kEndRecordSize = 22;
// An 8 KiB buffer, allocated once and shared by every entry that is written.
constexpr size_t kCopyBuffer = 8 * 1024;

// The prefixes of these messages separate archives that are malformed from archives that are well
// formed but not supported.
std::string invalid(std::string_view what) { return fmt::format("invalid Zip archive: {}", what); }
std::string unsupported(std::string_view what) {
    return fmt::format("unsupported Zip archive: {}", what);
}

// Little-endian fields of the archive bytes; every read is bounds-checked by the caller.
struct Bytes {
    std::string_view data;
    // Checking `offset` first keeps `data.size() - offset` from wrapping and avoids `offset +
    // length` overflowing. For example, with size 100, offset 90 and length 20, 20 > 10 fails.
    bool has(uint64_t offset, uint64_t length) const {
        return offset <= data.size() && length <= data.size() - offset;
    }
    uint16_t u16(uint64_t at) const {
        auto b = [&](uint64_t k) {
            return static_cast<uint16_t>(static_cast<unsigned char>(data[at + k]));
        };
        // The low byte comes first. There is no bounds check here; callers call `has` or rely on
        // positions already proven to be in range.
        return static_cast<uint16_t>(b(0) | b(1) << 8);
    }
    uint32_t u32(uint64_t at) const { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; }
    uint64_t u64(uint64_t at) const { return u32(at) | static_cast<uint64_t>(u32(at + 4)) << 32; }
};

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string cp437_to_utf8(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
            continue;
        }
        char16_t code = kCp437High[byte - 0x80];
        // Codes below 0x800 take two bytes and the others take three; a char16_t code never needs
        // four. For example, code 0x00E9 gives C3 A9 and code 0x2500 gives E2 94 80.
        if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | code >> 6));
        } else {
            out.push_back(static_cast<char>(0xE0 | code >> 12));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return out;
}

// One entry as the central directory records it. Sizes and offset are 64-bit so that ZIP64 values
// can replace the 32-bit ones.
struct CentralEntry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t header_offset = 0;
};

// How many entries the central directory holds, and where it lies and how long it is within the
// bytes.
struct Directory {
    uint64_t count = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

Result<Directory> find_directory(const Bytes& in) {
    if (in.data.size() < kEndRecordSize)
        return fail(invalid("Could not find central directory end"));
    uint64_t last = in.data.size() - kEndRecordSize;
    // An archive comment of at most 0xFFFF bytes may follow the end record, so the search goes
    // back no further than that from the last possible start.
    uint64_t first = last > 0xFFFF ? last - 0xFFFF : 0;
    uint64_t end = last + 1;
    // The scan runs backwards from `last` down to `first` inclusive. The `at-- > first` test stops
    // without wrapping when `first` is 0; a 22-byte archive checks only offset 0.
    for (uint64_t at = last + 1; at-- > first;) {
        if (in.u32(at) == kEndOfDirectory) {
            end = at;
            break;
        }
    }
    // `end` keeps its start value of `last + 1` when no signature was found.
    if (end > last) return fail(invalid("Could not find central directory end"));

    // Split and spanned archives are not read: every disk number must name the first disk.
    // A ZIP64 archive may leave 0xFFFF in the classic record's disk fields for its ZIP64
    // record to carry.
    auto multi_disk = [] {
        return fail(unsupported("Support for multi-disk files is not implemented"));
    };
    uint32_t disk = in.u16(end + 4);
    uint32_t directory_disk = in.u16(end + 6);
    // The classic record holds the entry count at +10, the directory size at +12 and its offset at
    // +16; Directory takes them in the order count, offset, size.
    Directory dir{in.u16(end + 10), in.u32(end + 16), in.u32(end + 12)};
    // A ZIP64 locator, when present, ends exactly where the classic end record begins, 20 bytes
    // earlier.
    if (end >= 20 && in.u32(end - 20) == kZip64Locator) {
        // The locator's disk holding the ZIP64 record is at +4 and its total disk count at +16.
        if (in.u32(end - 16) != 0 || in.u32(end - 4) > 1) return multi_disk();
        uint64_t record = in.u64(end - 12);
        // The ZIP64 end record is at least 56 bytes, and its offset is checked before any field is
        // read.
        if (!in.has(record, 56) || in.u32(record) != kZip64EndOfDirectory) {
            return fail(invalid("Invalid zip64 end of central directory record"));
        }
        if (in.u32(record + 16) != 0 || in.u32(record + 20) != 0) return multi_disk();
        if (disk == 0xFFFF) disk = 0;
        if (directory_disk == 0xFFFF) directory_disk = 0;
        // The ZIP64 record holds the count at +32, the size at +40 and the offset at +48, all 64
        // bits wide.
        dir = Directory{in.u64(record + 32), in.u64(record + 48), in.u64(record + 40)};
    }
    if (disk != 0 || directory_disk != 0) return multi_disk();
    // The whole directory must lie within the bytes before any of its headers is read.
    if (!in.has(dir.offset, dir.size)) return fail(invalid("Invalid zip header"));
    return dir;
}

// Reads the 64-bit values that the entry marks as kept in its ZIP64 extra field.
void apply_zip64_extra(const Bytes& in, uint64_t extra, uint64_t extra_end, CentralEntry& entry,
                       bool wide_uncompressed, bool wide_compressed, bool wide_offset) {
    // The extra field is a run of id and length blocks. Inside the ZIP64 block, values appear only
    // for the flagged fields, in the fixed order uncompressed, compressed, offset. If only the
    // offset is flagged, the first 8 bytes are the offset. A block that runs past `extra_end`, or
    // is too short, leaves the 32-bit values in place.
    while (extra + 4 <= extra_end) {
        uint16_t id = in.u16(extra);
        uint16_t length = in.u16(extra + 2);
        uint64_t field = extra + 4;
        uint64_t field_end = field + length;
        if (field_end > extra_end) return;
        if (id == kZip64Extra) {
            auto take = [&](bool wanted, uint64_t& value) {
                if (!wanted || field + 8 > field_end) return;
                value = in.u64(field);
                field += 8;
            };
            take(wide_uncompressed, entry.uncompressed);
            take(wide_compressed, entry.compressed);
            take(wide_offset, entry.header_offset);
            // Only the first ZIP64 block is read.
            return;
        }
        extra = field_end;
    }
}

Result<std::vector<CentralEntry>> read_central_directory(const Bytes& in) {
    auto dir = find_directory(in);
    if (!dir) return fail(dir.error());
    std::vector<CentralEntry> entries;
    // The reservation is capped at the number of 46-byte minimum headers the directory size can
    // hold, so a count larger than the bytes allow does not reserve more.
    entries.reserve(static_cast<size_t>(std::min<uint64_t>(dir->count, dir->size / 46)));
    uint64_t at = dir->offset;
    for (uint64_t i = 0; i < dir->count; ++i) {
        // The count is trusted only as far as each header is in range and carries the signature.
        if (!in.has(at, 46) || in.u32(at) != kCentralHeader) {
            return fail(invalid("Invalid Central Directory header"));
        }
        uint64_t name_length = in.u16(at + 28);
        uint64_t extra_length = in.u16(at + 30);
        uint64_t comment_length = in.u16(at + 32);
        uint64_t name_at = at + 46;
        // The name, extra and comment lengths are checked in one call; three 16-bit lengths cannot
        // overflow the sum.
        if (!in.has(name_at, name_length + extra_length + comment_length)) {
            return fail(invalid("Invalid Central Directory header"));
        }
        CentralEntry entry;
        entry.flags = in.u16(at + 8);
        entry.method = in.u16(at + 10);
        entry.crc = in.u32(at + 16);
        entry.compressed = in.u32(at + 20);
        entry.uncompressed = in.u32(at + 24);
        entry.header_offset = in.u32(at + 42);
        std::string_view raw = in.data.substr(name_at, name_length);
        // Flag bit 11 marks a UTF-8 name; otherwise the name is read as code page 437.
        entry.name = (entry.flags & kFlagUtf8) ? lossy_utf8(raw) : cp437_to_utf8(raw);
        // A 32-bit field of all ones means its real value is stored in the ZIP64 extra field.
        apply_zip64_extra(in, name_at + name_length, name_at + name_length + extra_length, entry,
                          entry.uncompressed == 0xFFFFFFFF, entry.compressed == 0xFFFFFFFF,
                          entry.header_offset == 0xFFFFFFFF);
        entries.push_back(std::move(entry));
        // The next header starts right after this entry's comment.
        at = name_at + name_length + extra_length + comment_length;
    }
    return entries;
}

// True when the name may be written under the target folder: not absolute, no ".."
// component.
bool name_is_safe(std::string_view name) {
    // Only '/' separates components here. "a/../b" is refused, while "a/..b" and "a/b.." pass.
    if (name.starts_with('/')) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        size_t end = slash == std::string_view::npos ? name.size() : slash;
        if (name.substr(start, end - start) == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// What opening an entry gives: the compressed bytes, or the reader's refusal.
Result<std::string_view> open_entry(const Bytes& in, const CentralEntry& entry) {
    // Only the local header's signature is checked. Its own method, CRC and sizes are not used,
    // because decoder_header supplies them from the central directory.
    if (!in.has(entry.header_offset, 30) || in.u32(entry.header_offset) != kLocalHeader) {
        return fail(invalid("Invalid local file header"));
    }
    if (entry.flags & kFlagEncrypted) return fail(unsupported("Password required to decrypt file"));
    // These methods pass the check; whether they decode depends on libarchive's support for them.
    switch (entry.method) {
        case 0:   // stored
        case 8:   // deflate
        case 12:  // bzip2
        case 93:  // zstd
            break;
        default:
            return fail(unsupported("Compression method not supported"));
    }
    // The data begins after the 30-byte local header plus the local name and extra lengths at +26
    // and +28, which may differ from those in the central directory.
    uint64_t data = entry.header_offset + 30 + in.u16(entry.header_offset + 26) +
                    in.u16(entry.header_offset + 28);
    // A data start past the end yields empty content rather than an error.
    if (data > in.data.size()) return std::string_view{};
    // The compressed size is clipped to the bytes that remain, so the view never reaches past the
    // archive.
    return in.data.substr(data, std::min<uint64_t>(entry.compressed, in.data.size() - data));
}

// These helpers append values in little-endian order, matching how Bytes reads them.
void put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}
void put32(std::string& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value & 0xFFFF));
    put16(out, static_cast<uint16_t>(value >> 16));
}
void put64(std::string& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value & 0xFFFFFFFF));
    put32(out, static_cast<uint32_t>(value >> 32));
}

// A local header carrying what the central directory says of the entry (method, CRC-32
// and sizes, no data descriptor), so the decoder checks the content against the
// directory whatever the archive's own local header holds.
std::string decoder_header(const CentralEntry& entry, uint64_t compressed) {
    // `compressed` is the length of the content actually placed in the stream, which may be
    // shorter than entry.compressed. If either size does not fit in 32 bits, both fields hold all
    // ones and a 20-byte ZIP64 extra carries the real values.
    bool wide = compressed >= 0xFFFFFFFF || entry.uncompressed >= 0xFFFFFFFF;
    std::string out;
    // The reservation covers the fixed header, the one-byte name and the largest extra field.
    out.reserve(30 + 1 + 20);
    put32(out, kLocalHeader);
    // The version needed to extract is 45 when the ZIP64 extra is present and 20 otherwise.
    put16(out, wide ? 45 : 20);
    // Flags are zero: no data descriptor, no encryption and no UTF-8 name.
    put16(out, 0);
    put16(out, entry.method);
    put16(out, 0);
    put16(out, 0x21);  // 1980-01-01
    put32(out, entry.crc);
    put32(out, wide ? 0xFFFFFFFF : static_cast<uint32_t>(compressed));
    put32(out, wide ? 0xFFFFFFFF : static_cast<uint32_t>(entry.uncompressed));
    put16(out, 1);
    put16(out, wide ? 20 : 0);
    // The one-character name is never used, because paths come from the central directory's names.
    out.push_back('f');
    if (wide) {
        put16(out, kZip64Extra);
        put16(out, 16);
        put64(out, entry.uncompressed);
        put64(out, compressed);
    }
    return out;
}

// The decoder reads the file entries as one stream of normalised local headers and
// their compressed bytes, in central-directory order, without copying the content.
struct DecoderStream {
    // Chunks alternate between a rebuilt header and that entry's content, and `next` is the index
    // of the chunk to hand out next. The views point into `headers` in extract_zip and into the
    // archive bytes, which must outlive the decoder.
    std::vector<std::string_view> chunks;
    size_t next = 0;
};

la_ssize_t read_chunk(struct archive*, void* client, const void** buffer) {
    auto* stream = static_cast<DecoderStream*>(client);
    // Each non-empty chunk is handed over whole in turn. Empty contents are skipped, and returning
    // 0 tells libarchive the stream has ended.
    while (stream->next < stream->chunks.size()) {
        std::string_view chunk = stream->chunks[stream->next++];
        if (chunk.empty()) continue;
        *buffer = chunk.data();
        return static_cast<la_ssize_t>(chunk.size());
    }
    return 0;
}

std::string decoder_error(struct archive* a, const CentralEntry& entry) {
    // Deflate failures always get this fixed text. For other methods, libarchive's trimmed message
    // is used, or a fixed fallback when it is empty or absent.
    if (entry.method == 8) return "corrupt deflate stream";
    const char* text = archive_error_string(a);
    std::string_view message = trim(text ? text : "");
    return message.empty() ? std::string("corrupt compressed stream") : std::string(message);
}

// Streams the decoder's current entry into the file at `path` (created with mode 0666 less
// the umask, or truncated) through `buffer`, and checks the CRC-32 of what was written
// against the directory's once the whole content is in the file.
Result<void> write_entry(struct archive* decoder, const CentralEntry& entry, const fs::path& path,
                         std::span<char> buffer) {
    // O_TRUNC overwrites any file already at the path, and O_CLOEXEC keeps the descriptor out of
    // child processes.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(os_error_text(errno));
    // This is zlib's initial CRC value; each chunk is folded in before it is written.
    uLong crc = crc32(0, nullptr, 0);
    Result<void> copied;
    for (;;) {
        la_ssize_t n = archive_read_data(decoder, buffer.data(), buffer.size());
        // A return of 0 from the decoder marks the end of this entry's content.
        if (n == 0) break;
        if (n < 0) {
            copied = fail(decoder_error(decoder, entry));
            break;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
        if (auto written = write_all(fd.get(), {buffer.data(), static_cast<size_t>(n)}); !written) {
            copied = fail(written.error().text);
            break;
        }
    }
    // A failed close is reported only if nothing failed before it, so the first error is the one
    // returned.
    if (fd.close() != 0 && copied) copied = fail(os_error_text(errno));
    // A CRC mismatch is reported only after the whole content is written and the file is closed;
    // the written file is left in place.
    if (copied && crc != entry.crc) return fail("Invalid checksum");
    return copied;
}

}  // namespace

Result<void> extract_zip(std::string_view archive, const fs::path& target) {
    Bytes in{archive};
    auto entries = read_central_directory(in);
    if (!entries) return fail(entries.error());

    // Open every entry up to the first refusal, so the decoder's stream can be laid out
    // before anything is written.
    enum class Kind { Skipped, Folder, File };
    // `kinds` runs parallel to `entries`, but only up to the first refusal.
    std::vector<Kind> kinds;
    kinds.reserve(entries->size());
    std::vector<std::string> headers;
    headers.reserve(entries->size());  // never reallocated: the stream points into it
    DecoderStream stream;
    std::optional<std::string> refusal;
    for (const CentralEntry& entry : *entries) {
        auto content = open_entry(in, entry);
        if (!content) {
            refusal = content.error();
            break;
        }
        // Unsafe names are skipped without writing. Folder and skipped entries add no chunks, so
        // the decoder's stream holds only file entries, in the same order as the File kinds.
        if (!name_is_safe(entry.name)) {
            kinds.push_back(Kind::Skipped);
        } else if (entry.name.ends_with('/')) {
            kinds.push_back(Kind::Folder);
        } else {
            kinds.push_back(Kind::File);
            // The header carries the clipped content length, so the sizes it declares match the
            // bytes that follow it.
            headers.push_back(decoder_header(entry, content->size()));
            stream.chunks.push_back(headers.back());
            stream.chunks.push_back(*content);
        }
    }

    ArchiveReader decoder;
    // The decoder is created only when there is at least one file entry, so an archive of folders
    // alone never reaches libarchive.
    if (!headers.empty()) {
        decoder.reset(archive_read_new());
        if (!decoder) return fail("Out of memory");
        // The streamable reader takes each local header in stream order, so it sees only the
        // rebuilt headers.
        archive_read_support_format_zip_streamable(decoder.get());
        // The CRC-32 is checked while the content is written (write_entry), so that a
        // mismatch is reported once every byte is in the file.
        if (archive_read_set_format_option(decoder.get(), "zip", "ignorecrc32", "1") !=
            ARCHIVE_OK) {
            return fail(invalid(trim(archive_error(decoder.get()))));
        }
        if (archive_read_open(decoder.get(), &stream, nullptr, read_chunk, nullptr) != ARCHIVE_OK) {
            return fail(invalid(trim(archive_error(decoder.get()))));
        }
    }

    std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
    std::span<char> copy_buffer(buffer.get(), kCopyBuffer);
    // `made_folder` remembers the last parent that was created, so consecutive files in the same
    // folder skip create_dir_all.
    fs::path made_folder;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const CentralEntry& entry = (*entries)[i];
        if (kinds[i] == Kind::Skipped) continue;
        // This test runs during writing, so entries before a name with a NUL byte are already on
        // disk when it fails.
        if (entry.name.find('\0') != std::string::npos) {
            return fail("file name contained an unexpected NUL byte");
        }
        fs::path path = target / entry.name;
        if (kinds[i] == Kind::Folder) {
            if (auto made = create_dir_all(path); !made) return made;
            continue;
        }
        struct archive_entry* header = nullptr;
        // Each file entry takes exactly one decoder header, which keeps the stream in step with
        // `entries`. Warnings are accepted.
        if (archive_read_next_header(decoder.get(), &header) < ARCHIVE_WARN) {
            return fail(decoder_error(decoder.get(), entry));
        }
        fs::path parent = path.parent_path();
        if (parent != made_folder) {
            if (auto made = create_dir_all(parent); !made) return made;
            made_folder = std::move(parent);
        }
        if (auto written = write_entry(decoder.get(), entry, path, copy_buffer); !written) {
            return written;
        }
    }
    // The refusal found while opening entries is returned only after every entry before it has
    // been written.
    if (refusal) return fail(*refusal);
    return {};
}

}  // namespace tavrin
