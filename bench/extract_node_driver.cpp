// Driver of bench/extract_node.
//   extract_node_driver make ARCHIVE.tar.gz  writes a generated archive shaped like the
//                                            Node.js distribution
//   extract_node_driver extract ARCHIVE.tar.gz FOLDER
//                                            reads the archive into memory, then unpacks it
//                                            with extract_node_archive and prints the
//                                            nanoseconds the unpacking took
#include <random>
#include <string>
#include <vector>

#include "bench_data.hpp"
#include "deps/runtime.hpp"
#include "support/archive_builder.hpp"

namespace {

using tavrin::bench::source_like;
using tavrin::testing::TarEntry;

// Bytes that compress about as well as a native executable: stretches of noise between
// stretches of repetitive code-like data.
std::string binary_like(std::mt19937& random, size_t size) {
    // Alternates up to 1500 random bytes with up to 2500 bytes of source_like text until `size` is
    // reached. For size 5000 that is 1500 noise, 2500 text (4000), then 1000 noise (5000), then
    // source_like(random, 0) adds nothing.
    std::string out;
    out.reserve(size);
    std::uniform_int_distribution<int> byte(0, 255);
    while (out.size() < size) {
        for (int i = 0; i < 1500 && out.size() < size; ++i) out += static_cast<char>(byte(random));
        // `size - out.size()` cannot underflow because the noise loop stops at `size`. source_like
        // returns exactly the length it is asked for, so `out` never grows past `size`.
        out += source_like(random, std::min<size_t>(2500, size - out.size()));
    }
    out.resize(size);
    return out;
}

// Lays out every entry under the folder named by node_archive_base(), the same name the extract
// step passes on. The fixed seed makes repeated "make" runs of one build draw the same sizes and
// words.
std::vector<TarEntry> generated_entries() {
    const std::string top = tavrin::node_archive_base() + "/";
    std::mt19937 random(20250415);
    // Sizes of the headers and library scripts, 300 to 12000 bytes each.
    std::uniform_int_distribution<size_t> small(300, 12000);
    std::vector<TarEntry> entries;
    // Directory entries are named with a trailing "/".
    entries.push_back(TarEntry::directory(top));
    for (const char* doc : {"CHANGELOG.md", "LICENSE", "README.md"}) {
        entries.push_back(TarEntry::file(top + doc, source_like(random, 200000)));
    }
    entries.push_back(TarEntry::directory(top + "bin/"));
    // The executable: 60,000,000 bytes with mode 0755, more than all the other entries together
    // (about 6 MB of headers and 18 MB of scripts at the mean size).
    entries.push_back(TarEntry::file(top + "bin/node", binary_like(random, 60'000'000), 0755));
    // The three links point relative to bin/, at scripts that come later in the entry list, so
    // each link is archived before its target.
    entries.push_back(TarEntry::symlink(top + "bin/npm", "../lib/node_modules/npm/bin/npm-cli.js"));
    entries.push_back(TarEntry::symlink(top + "bin/npx", "../lib/node_modules/npm/bin/npx-cli.js"));
    entries.push_back(
        TarEntry::symlink(top + "bin/corepack", "../lib/node_modules/corepack/dist/corepack.js"));
    // Headers: a few dozen folders of C and C++ headers.
    for (int folder = 0; folder < 40; ++folder) {
        std::string base = top + "include/node/dep" + std::to_string(folder) + "/";
        entries.push_back(TarEntry::directory(base));
        for (int file = 0; file < 25; ++file) {
            entries.push_back(TarEntry::file(base + "header" + std::to_string(file) + ".h",
                                             source_like(random, small(random))));
        }
    }
    // npm and corepack: thousands of small scripts in nested package folders.
    for (const char* package : {"npm", "corepack"}) {
        // Each dependency adds 17 entries: its folder, package.json, lib/ and 14 scripts. npm gets
        // 180 × 17 = 3060 of them and corepack gets 30 × 17 = 510.
        int packages = std::string(package) == "npm" ? 180 : 30;
        std::string root = top + "lib/node_modules/" + package + "/";
        entries.push_back(TarEntry::directory(root));
        entries.push_back(TarEntry::file(root + "package.json", source_like(random, 2000)));
        for (int dep = 0; dep < packages; ++dep) {
            std::string base = root + "node_modules/dep" + std::to_string(dep) + "/";
            entries.push_back(TarEntry::directory(base));
            entries.push_back(TarEntry::file(base + "package.json", source_like(random, 800)));
            entries.push_back(TarEntry::directory(base + "lib/"));
            for (int file = 0; file < 14; ++file) {
                entries.push_back(TarEntry::file(base + "lib/file" + std::to_string(file) + ".js",
                                                 source_like(random, small(random))));
            }
        }
    }
    // The targets of the npm and npx links: one shebang line each, executable.
    entries.push_back(TarEntry::file(top + "lib/node_modules/npm/bin/npm-cli.js", "#!/usr/bin/env node\n", 0755));
    entries.push_back(TarEntry::file(top + "lib/node_modules/npm/bin/npx-cli.js", "#!/usr/bin/env node\n", 0755));
    entries.push_back(TarEntry::directory(top + "lib/node_modules/corepack/dist/"));
    entries.push_back(TarEntry::file(top + "lib/node_modules/corepack/dist/corepack.js",
                                     source_like(random, 400000), 0755));
    entries.push_back(TarEntry::file(top + "share/man/man1/node.1", source_like(random, 40000)));
    return entries;
}

}  // namespace

int main(int argc, char** argv) {
    return tavrin::bench::driver_main(
        argc, argv, "extract_node_driver",
        [] { return tavrin::testing::make_tar_gz(generated_entries()); },
        [](std::string_view bytes, const char* folder) {
            // The unpacker is told the same top folder name that generated_entries used.
            return tavrin::extract_node_archive(bytes, folder, tavrin::node_archive_base());
        });
}
