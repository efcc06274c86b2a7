/*
 * Decodes the embedded front end on demand. AssetStore::get finds an entry by binary search over
 * the key-sorted table and hands its stream to brotli_decode, which returns the whole decoded text
 * or nothing. Each call decodes anew.
 */
#include "shell/asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tavrin {

// Decodes in 64 KiB chunks, appending each chunk's produced bytes until the decoder reports
// success. A stream that still needs input is truncated and refused.
std::optional<std::string> brotli_decode(std::span<const uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    const uint8_t* next_in = stream.data();
    size_t available_in = stream.size();
    for (;;) {
        uint8_t buffer[64 * 1024];
        uint8_t* next_out = buffer;
        size_t available_out = sizeof buffer;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream make it malformed.
                if (available_in != 0) return std::nullopt;
                return out;
            // The buffer filled before all output was written, so the next pass drains more of it
            // into a fresh buffer.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

// lower_bound needs the entries sorted in byte order, which string_view comparison follows. The
// equality check then rules out landing on the next greater key.
const AssetEntry* AssetStore::find(std::string_view path) const {
    auto entries = table_.entries;
    auto found = std::lower_bound(entries.begin(), entries.end(), path,
                                  [](const AssetEntry& e, std::string_view key) { return e.key < key; });
    if (found == entries.end() || found->key != path) return nullptr;
    return &*found;
}

std::optional<std::string> AssetStore::get(std::string_view path) const {
    const AssetEntry* entry = find(path);
    if (entry == nullptr) return std::nullopt;
    return brotli_decode({entry->stream, entry->stream_size});
}

// The page path is ignored, so every page gets the same script hashes.
std::vector<std::string_view> AssetStore::csp_hashes(std::string_view) const {
    return {table_.script_hashes.begin(), table_.script_hashes.end()};
}

}  // namespace tavrin
