#pragma once
// The embedded front end: brotli streams keyed by URL path, made when the program is built.
// Lookups match the key byte for byte and decode the stream on every call; nothing is cached.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

/// One stored file: its key ("/" + path below the front end folder) and its brotli stream.
struct AssetEntry {
    std::string_view key;
    const uint8_t* stream = nullptr;
    size_t stream_size = 0;
};

/// The constant data the asset packer generates. Entries are sorted by key (byte order).
struct AssetTable {
    std::span<const AssetEntry> entries;
    /// "'sha256-<base64>'" of every script file, common to all pages.
    std::span<const std::string_view> script_hashes;
};

class AssetStore {
public:
    AssetStore() = default;
    explicit AssetStore(AssetTable table) : table_(table) {}

    /// The set-up step of the shell's asset interface; there is nothing to set up.
    void setup() {}
    /// The unpacked bytes of the entry whose key equals `path`, or nothing (also when its
    /// stream does not decode).
    std::optional<std::string> get(std::string_view path) const;
    /// Every entry: key and stored stream.
    std::span<const AssetEntry> entries() const { return table_.entries; }
    /// Content hashes of a page: the common script hashes (no page has hashes of its own).
    std::vector<std::string_view> csp_hashes(std::string_view page_path) const;

private:
    const AssetEntry* find(std::string_view path) const;
    AssetTable table_;
};

/// Decodes a whole brotli stream; nothing when it is malformed or truncated.
std::optional<std::string> brotli_decode(std::span<const uint8_t> stream);

}  // namespace tavrin
