/*
 * Builds zip archives byte by byte in memory. Each entry's content is compressed according to its
 * method code and written as a local header followed by its data. Its central-directory record is
 * kept aside until every entry has been written. The records are then appended in the given or
 * reordered sequence. When ZIP64 is on, a ZIP64 end record and its locator follow, and the classic
 * end record always closes the archive. All integers go out little-endian through the put helpers,
 * and the recorded CRC and uncompressed size can be overridden per entry, so readers can be fed
 * inconsistent archives.
 */
#include "support/zip_fixture.hpp"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace tavrin::testing {

namespace {

// Appends the low 16 bits of value, low byte first; any higher bits are dropped, so wider values
// passed here are truncated.
void put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
// Writes the low half first, giving four little-endian bytes; for example 0x04034b50 comes out as
// 50 4b 03 04.
void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
void put64(std::string& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

// Produces raw deflate with no zlib header or trailer (window bits -15), which is the form zip
// method 8 stores. The buffer is sized from deflateBound plus slack, so a single Z_FINISH call
// must finish the stream; any result other than Z_STREAM_END throws.
std::string deflate_raw(const std::string& content) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&z, content.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    // total_out is the exact compressed length, so the unused tail of the oversized buffer is cut
    // off.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string bzip2(const std::string& content) {
    // Capacity of input plus 1% plus 600 bytes, a bound on bzip2 output; length is in/out: the
    // capacity going in, the actual compressed size coming out.
    unsigned int length = static_cast<unsigned int>(content.size() + content.size() / 100 + 600);
    std::string out(length, '\0');
    // Block size 9, verbosity 0 and work factor 0, which selects the library's default.
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                                 static_cast<unsigned int>(content.size()), 9, 0, 0) != BZ_OK) {
        throw std::runtime_error("bzip2");
    }
    out.resize(length);
    return out;
}

std::string zstd(const std::string& content) {
    // ZSTD_compressBound gives the worst-case size, so one call at level 3 always fits the buffer.
    std::string out(ZSTD_compressBound(content.size()), '\0');
    size_t length = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
    // ZSTD_compress reports errors in the same size_t it uses for the length, so the result must
    // be checked before it is used to resize.
    if (ZSTD_isError(length)) throw std::runtime_error("zstd");
    out.resize(length);
    return out;
}

}  // namespace

// Method codes follow zip numbering. Every code other than 8, 12 and 93, including 0 and unknown
// ones, returns the content unchanged, so a test can label raw bytes with any method.
std::string compress_for_zip(uint16_t method, const std::string& content) {
    switch (method) {
        case 8:
            return deflate_raw(content);
        case 12:
            return bzip2(content);
        case 93:
            return zstd(content);
        default:
            return content;
    }
}

std::string make_zip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options) {
    std::string out;
    std::vector<std::string> central;
    for (const ZipEntrySpec& entry : entries) {
        // data is what is stored; the CRC and uncompressed size below come from the original
        // content, as zip requires.
        std::string data = compress_for_zip(entry.method, entry.content);
        // zlib's crc32 starting from 0; an explicit crc replaces it so an archive can carry a
        // wrong checksum.
        uint32_t crc = entry.crc.value_or(
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                        static_cast<uInt>(entry.content.size()))));
        uint64_t uncompressed = entry.uncompressed_size.value_or(entry.content.size());
        // Offset of this entry's local header, needed by its central record and by the ZIP64 extra
        // field.
        uint64_t offset = out.size();
        std::string zip64_extra;
        // ZIP64 extra field: tag 1 and a length of 24, then the uncompressed size, the compressed
        // size and the offset, 28 bytes in all.
        if (options.zip64) {
            put16(zip64_extra, 1);
            put16(zip64_extra, 24);
            put64(zip64_extra, uncompressed);
            put64(zip64_extra, data.size());
            put64(zip64_extra, offset);
        }
        // In ZIP64 mode the 32-bit size and offset fields hold 0xFFFFFFFF, so readers must take
        // the values from the extra field. Otherwise wide is 0 and the real values are written
        // truncated to 32 bits.
        uint32_t wide = options.zip64 ? 0xFFFFFFFF : 0;
        // Writes the fields shared by the local header and the central record, from flags through
        // name length; both calls see the same crc, sizes and name.
        auto header_fields = [&](std::string& to) {
            put16(to, entry.flags);
            put16(to, entry.method);
            put16(to, 0);     // time
            put16(to, 0x21);  // date
            put32(to, crc);
            put32(to, wide ? wide : static_cast<uint32_t>(data.size()));
            put32(to, wide ? wide : static_cast<uint32_t>(uncompressed));
            put16(to, static_cast<uint32_t>(entry.name.size()));
        };
        // Local file header signature, then version needed: 4.5 when ZIP64 records are present,
        // else 2.0.
        put32(out, 0x04034b50);
        put16(out, options.zip64 ? 45 : 20);
        header_fields(out);
        // The local extra keeps only tag, length and the two 8-byte sizes (20 bytes), and its
        // length byte is rewritten from 24 to 16; only the central copy carries the offset.
        std::string local_extra = options.zip64 ? zip64_extra.substr(0, 20) : "";
        if (options.zip64) local_extra[2] = 16;
        // Order on disk is header, name, extra, then the stored bytes; no data descriptor is ever
        // written.
        put16(out, static_cast<uint32_t>(local_extra.size()));
        out += entry.name;
        out += local_extra;
        out += data;

        std::string record;
        put32(record, 0x02014b50);
        // Version made by: host 3 in the high byte and 4.5 in the low byte, so the external
        // attributes' high 16 bits are read as a Unix mode.
        put16(record, (3 << 8) | 45);
        put16(record, options.zip64 ? 45 : 20);
        header_fields(record);
        put16(record, static_cast<uint32_t>(zip64_extra.size()));
        put16(record, 0);  // comment
        put16(record, 0);  // disk
        put16(record, 0);  // internal attributes
        put32(record, entry.external_attributes);
        // Local header offset, or the ZIP64 marker that sends the reader to the extra field.
        put32(record, wide ? wide : static_cast<uint32_t>(offset));
        record += entry.name;
        record += zip64_extra;
        central.push_back(std::move(record));
    }
    // The central directory starts right after the last entry's data.
    uint64_t directory_offset = out.size();
    // An empty order writes every record as built. Otherwise only the listed indexes are written,
    // which may skip, repeat or reorder records; an index out of range throws std::out_of_range
    // from at().
    if (options.directory_order.empty()) {
        for (const std::string& record : central) out += record;
    } else {
        for (size_t index : options.directory_order) out += central.at(index);
    }
    uint64_t directory_size = out.size() - directory_offset;
    // The count follows what was actually written, so an index listed twice counts twice.
    uint64_t count =
        options.directory_order.empty() ? central.size() : options.directory_order.size();
    // ZIP64 end record: its size field of 44 counts the bytes after itself (two versions, two disk
    // numbers, two 8-byte counts, size and offset). The locator that follows points back to the
    // record's offset and gives the total disk count.
    if (options.zip64) {
        uint64_t record_offset = out.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, options.zip64_disks.disk);
        put32(out, options.zip64_disks.directory_disk);
        put64(out, count);
        put64(out, count);
        put64(out, directory_size);
        put64(out, directory_offset);
        put32(out, 0x07064b50);
        put32(out, options.zip64_record_disk);
        put64(out, record_offset);
        put32(out, options.total_disks);
    }
    // Classic end record; its disk numbers keep only 16 bits, and in ZIP64 mode the counts, size
    // and offset are saturated so the reader must use the ZIP64 record.
    put32(out, 0x06054b50);
    put16(out, options.end_disks.disk);
    put16(out, options.end_disks.directory_disk);
    // Without ZIP64 the count is truncated to 16 bits, so 65536 entries would be written as 0.
    put16(out, options.zip64 ? 0xFFFF : static_cast<uint32_t>(count));
    put16(out, options.zip64 ? 0xFFFF : static_cast<uint32_t>(count));
    put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(directory_size));
    put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(directory_offset));
    // Archive comment length, always zero.
    put16(out, 0);
    return out;
}

}  // namespace tavrin::testing
