#pragma once
// Builds gzip-compressed tar archives in memory for download fixtures.
#include <string>
#include <utility>
#include <vector>

namespace tavrin::testing {

struct TarEntry {
    enum class Kind { File, Directory, Symlink };
    std::string path;
    std::string data;  // a file's bytes
    Kind kind = Kind::File;
    std::string link;  // a link's target
    unsigned mode = 0644;

    static TarEntry file(std::string path, std::string data, unsigned mode = 0644) {
        return {std::move(path), std::move(data), Kind::File, "", mode};
    }
    static TarEntry directory(std::string path) {
        return {std::move(path), "", Kind::Directory, "", 0755};
    }
    static TarEntry symlink(std::string path, std::string target) {
        return {std::move(path), "", Kind::Symlink, std::move(target), 0777};
    }
};

/// The entries, in this order, as a .tar.gz (PAX headers where names need them).
std::string make_tar_gz(const std::vector<TarEntry>& entries);

}  // namespace tavrin::testing
