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
    uint32_t external_attributes = 0;  // high 16 bits: the Unix mode
};

struct ZipOptions {
    bool zip64 = false;                   // ZIP64 extra fields and end records
    std::vector<size_t> directory_order;  // central-directory order (indexes); empty: as given
    uint16_t disk_number = 0;             // of the end record
};

/// The archive's bytes.
std::string make_zip(const std::vector<ZipEntrySpec>& entries, const ZipOptions& options = {});
/// Compresses with the method's encoder (raw deflate, bzip2, zstd); stored and unknown
/// methods give the bytes unchanged.
std::string compress_for_zip(uint16_t method, const std::string& content);

}  // namespace tavrin::testing
