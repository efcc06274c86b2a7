// Driver of bench/extract_zip.
//   extract_zip_driver make ARCHIVE.zip   writes the generated archive
//   extract_zip_driver extract ARCHIVE.zip FOLDER
//                                         reads the archive into memory, then unpacks it
//                                         with extract_zip and prints the nanoseconds taken
#include <random>
#include <string>
#include <vector>

#include "bench_data.hpp"
#include "foundry/zip.hpp"
#include "support/zip_fixture.hpp"

namespace {

using tavrin::bench::source_like;
using tavrin::testing::ZipEntrySpec;

// 60 folders × (2 directory entries + 80 scripts) = 4920 entries, plus 6 large bundles and 120
// parts. The parts use methods 12 (bzip2) and 93 (Zstandard), so every decompressor the extractor
// supports is exercised.
std::vector<ZipEntrySpec> generated_entries() {
    std::mt19937 random(20240601);
    std::uniform_int_distribution<size_t> small(200, 40000);
    std::vector<ZipEntrySpec> entries;
    for (int folder = 0; folder < 60; ++folder) {
        std::string base = "package/node_modules/dep" + std::to_string(folder) + "/";
        // Directory entries carry no content and use method 0, stored.
        entries.push_back({.name = base, .method = 0});
        entries.push_back({.name = base + "lib/", .method = 0});
        for (int file = 0; file < 80; ++file) {
            std::string name = base + "lib/file" + std::to_string(file) + ".js";
            // Method 8 is deflate, used for the many small scripts of 200 to 40000 bytes.
            entries.push_back({.name = name, .content = source_like(random, small(random)), .method = 8});
        }
    }
    // Six 3,000,000-byte bundles put 18 MB into a few large deflated files.
    for (int i = 0; i < 6; ++i) {
        entries.push_back({.name = "package/dist/bundle" + std::to_string(i) + ".cjs",
                           .content = source_like(random, 3'000'000), .method = 8});
    }
    // One bzip2 part and one Zstandard part per round, 60 of each.
    for (int i = 0; i < 60; ++i) {
        entries.push_back({.name = "package/bz/part" + std::to_string(i) + ".txt",
                           .content = source_like(random, small(random)), .method = 12});
        entries.push_back({.name = "package/zs/part" + std::to_string(i) + ".txt",
                           .content = source_like(random, small(random)), .method = 93});
    }
    return entries;
}

}  // namespace

int main(int argc, char** argv) {
    return tavrin::bench::driver_main(
        argc, argv, "extract_zip_driver",
        [] { return tavrin::testing::make_zip(generated_entries()); },
        [](std::string_view bytes, const char* folder) { return tavrin::extract_zip(bytes, folder); });
}
