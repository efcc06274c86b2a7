// Driver of bench/extract_zip.
//   extract_zip_driver make ARCHIVE.zip   writes the generated archive
//   extract_zip_driver extract ARCHIVE.zip FOLDER
//                                         reads the archive into memory, then unpacks it
//                                         with extract_zip and prints the seconds taken
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundry/zip.hpp"
#include "support/zip_fixture.hpp"

namespace {

using tavrin::testing::ZipEntrySpec;

// Text that compresses about as well as source code: words drawn from a small vocabulary.
std::string source_like(std::mt19937& random, size_t size) {
    static const char* words[] = {"const", "function", "return", "import", "export", "value",
                                  "server", "module", "=>", "{", "}", "(", ")", ";", "await",
                                  "foundry", "bridge", "token", "socket", "if", "else", "null"};
    std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
    std::uniform_int_distribution<int> number(0, 99999);
    std::string out;
    out.reserve(size + 32);
    while (out.size() < size) {
        out += words[pick(random)];
        out += (out.size() % 61 < 6) ? "\n" : " ";
        if (out.size() % 7 == 0) out += std::to_string(number(random));
    }
    out.resize(size);
    return out;
}

std::vector<ZipEntrySpec> generated_entries() {
    std::mt19937 random(20240601);
    std::uniform_int_distribution<size_t> small(200, 40000);
    std::vector<ZipEntrySpec> entries;
    for (int folder = 0; folder < 60; ++folder) {
        std::string base = "package/node_modules/dep" + std::to_string(folder) + "/";
        entries.push_back({.name = base, .method = 0});
        entries.push_back({.name = base + "lib/", .method = 0});
        for (int file = 0; file < 80; ++file) {
            std::string name = base + "lib/file" + std::to_string(file) + ".js";
            entries.push_back({.name = name, .content = source_like(random, small(random)), .method = 8});
        }
    }
    for (int i = 0; i < 6; ++i) {
        entries.push_back({.name = "package/dist/bundle" + std::to_string(i) + ".cjs",
                           .content = source_like(random, 3'000'000), .method = 8});
    }
    for (int i = 0; i < 60; ++i) {
        entries.push_back({.name = "package/bz/part" + std::to_string(i) + ".txt",
                           .content = source_like(random, small(random)), .method = 12});
        entries.push_back({.name = "package/zs/part" + std::to_string(i) + ".txt",
                           .content = source_like(random, small(random)), .method = 93});
    }
    return entries;
}

// The file's bytes, read into a buffer of the file's size in one go.
std::optional<std::string> read_whole(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 3) {
        std::string zip = tavrin::testing::make_zip(generated_entries());
        std::ofstream(argv[2], std::ios::binary) << zip;
        std::printf("%zu bytes\n", zip.size());
        return 0;
    }
    if (mode == "extract" && argc == 4) {
        auto bytes = read_whole(argv[2]);
        if (!bytes) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        auto start = std::chrono::steady_clock::now();
        auto result = tavrin::extract_zip(*bytes, argv[3]);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().c_str());
            return 1;
        }
        std::printf("%.6f\n", took.count());
        return 0;
    }
    std::fprintf(stderr, "usage: extract_zip_driver make ARCHIVE | extract ARCHIVE FOLDER\n");
    return 64;
}
