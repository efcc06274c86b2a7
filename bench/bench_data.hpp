#pragma once
// Shared by the benchmark drivers: generated file contents and reading an archive whole.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace tavrin::bench {

/// Text that compresses about as well as source code: words drawn from a small vocabulary.
inline std::string source_like(std::mt19937& random, size_t size) {
    static const char* words[] = {"const", "function", "return", "import", "export", "require",
                                  "value", "server", "module", "=>", "{", "}", "(", ")", ";",
                                  "await", "async", "#include", "namespace", "token", "if",
                                  "else", "null", "undefined", "static", "template"};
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

/// The file's bytes, read into a buffer of the file's size in one go.
inline std::optional<std::string> read_whole(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

/// The main of a driver: "make ARCHIVE" writes `make()`'s archive and prints its size;
/// "extract ARCHIVE FOLDER" reads the archive into memory, unpacks it with `extract` and
/// prints the nanoseconds the unpacking took.
inline int driver_main(int argc, char** argv, const char* name,
                       const std::function<std::string()>& make,
                       const std::function<Result<void>(std::string_view, const char*)>& extract) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 3) {
        std::string archive = make();
        std::ofstream(argv[2], std::ios::binary) << archive;
        std::printf("%zu bytes\n", archive.size());
        return 0;
    }
    if (mode == "extract" && argc == 4) {
        auto bytes = read_whole(argv[2]);
        if (!bytes) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        auto start = std::chrono::steady_clock::now();
        auto result = extract(*bytes, argv[3]);
        auto took = std::chrono::steady_clock::now() - start;
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().c_str());
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
        return 0;
    }
    std::fprintf(stderr, "usage: %s make ARCHIVE | extract ARCHIVE FOLDER\n", name);
    return 64;
}

}  // namespace tavrin::bench
