#pragma once
// Builds zip archives in memory for tests and benchmarks, with full control over what the
// reader meets: the four methods, flags, a wrong CRC-32, ZIP64 records, the order of the
// central directory, the disk numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::testing {

struct ZipEntrySpec {
    std::string name;             // the raw name bytes
    std::string content;          // the uncompressed content
    uint16_t method = 8;          // 0 stored, 8 deflate, 12 bzip2, 93 zstd; others stored as given
    uint16_t flags = 0;           // general-purpose flags (bit 0 encrypted, bit 11 UTF-8 name)
    std::optional<uint32_t> crc;  // a CRC-32 to record in place of the right one
    std::optional<uint64_t> uncompressed_size;  // a size to record in place of the content's
    uint32_t external_attributes = 0;           // high 16 bits: the Unix mode
};

// The number of the disk an end record is on and of the disk where the directory starts.
struct ZipDisks {
    uint32_t disk = 0;
    uint32_t directory_disk = 0;
};

struct ZipOptions {
    bool zip64 = false;                   // ZIP64 extra fields and end records
    std::vector<size_t> directory_order;  // central-directory order (indexes); empty: as given
    ZipDisks end_disks;                   // of the classic end record (16 bits kept)
    ZipDisks zip64_disks;                 // of the ZIP64 end record
    uint32_t zip64_record_disk = 0;       // the ZIP64 locator's disk of the ZIP64 end record
    uint32_t total_disks = 1;             // the ZIP64 locator's number of disks
};

/// The archive's bytes.
std::string make_zip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options = {});
/// Compresses with the method's encoder (raw deflate, bzip2, zstd); stored and unknown
/// methods give the bytes unchanged.
std::string compress_for_zip(uint16_t method, const std::string& content);

}  // namespace tavrin::testing
