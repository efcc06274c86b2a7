/*
 * Installs the MCP server. install_foundry_server fetches the latest release, checks its tag,
 * picks the server zip with choose_server_asset, then empties the server folder and downloads,
 * verifies and unpacks the zip before it finds the entry script. When the zip has no
 * backend.bundle.cjs beside that script, ensure_backend_bundle downloads the tagged source,
 * unpacks it with unpack_source_archive into a build folder named after the version, and runs npm
 * ci, two TypeScript builds and the bundle script with the located Node.js. Between those builds,
 * materialize_shared_package replaces workspace links with copies. Each step returns its first
 * failure, and folders already made stay as they are.
 */
#include "foundry/server_install.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "deps/node_process.hpp"
#include "deps/runtime.hpp"
#include "foundry/locations.hpp"
#include "foundry/zip.hpp"
#include "lib/log.hpp"
#include "support/archive.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace {

namespace fs = std::filesystem;

// The same prefix serves the exact match and the fallback match in choose_server_asset.
constexpr std::string_view kServerAssetPrefix = "foundry-mcp-server-v";
constexpr const char* kBundleName = "backend.bundle.cjs";
constexpr const char* kIndexBundleName = "index.bundle.cjs";
// A 64 KiB buffer, allocated once per unpack and reused for every tar entry.
constexpr size_t kCopyBuffer = 64 * 1024;

void log_info(const std::string& message) { append_log("INFO", message); }

// Deletes the folder when it exists, then creates it again with its missing parents.
Result<void> recreate_dir(const fs::path& path) {
    // Whatever is left from an earlier install or build is removed first, so old files never mix
    // with new ones. A failed removal is returned before anything is created.
    if (path_exists(path)) {
        if (auto removed = remove_tree(path); !removed) return removed;
    }
    return create_dir_all(path);
}

// The archive path without its first component ("/" or "." count as one), or nothing when
// nothing remains; `unsafe` is set when what remains holds a ".." component.
std::optional<std::string> strip_top_folder(std::string_view path, bool& unsafe) {
    // Examples: "repo-1.4.0/src/a.ts" splits into ["repo-1.4.0","src","a.ts"] and gives
    // "src/a.ts"; "/etc/x" gives "etc/x"; "./a/./b" gives "a/b"; "repo/" leaves one part and gives
    // nothing.
    std::vector<std::string_view> parts;
    bool first = true;
    if (path.starts_with('/')) {
        parts.push_back("/");
        first = false;
    }
    size_t start = 0;
    // Empty parts, as from "//" or a trailing slash, are never kept.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view part = path.substr(start, end - start);
        // "." is kept only as the first component, where it stands for the top folder that is
        // dropped.
        if (!part.empty() && (part != "." || first)) parts.push_back(part);
        if (!part.empty()) first = false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // `unsafe` is reset before the early return, so the caller always reads a value set by this
    // call.
    unsafe = false;
    if (parts.size() < 2) return std::nullopt;
    std::string rest;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "..") unsafe = true;
        if (!rest.empty()) rest += '/';
        rest += parts[i];
    }
    return rest;
}

}  // namespace

const GitHubAsset* choose_server_asset(const GitHubRelease& release, std::string_view version) {
    // Two passes let an exact name win even when another matching zip comes earlier. The fallback
    // takes the first match in array order. The pointer points into `release.assets` and is valid
    // only while that vector lives unchanged.
    std::string exact = fmt::format("{}{}.zip", kServerAssetPrefix, version);
    for (const GitHubAsset& asset : release.assets) {
        if (asset.name == exact) return &asset;
    }
    for (const GitHubAsset& asset : release.assets) {
        if (asset.name.starts_with(kServerAssetPrefix) && asset.name.ends_with(".zip")) return &asset;
    }
    return nullptr;
}

std::string index_js_missing_error(const fs::path& folder) {
    return fmt::format("Foundry MCP server installed but index.js was not found under {}",
                       path_text(folder));
}

Result<FoundryServerInstall> install_foundry_server(const AppHandle& app) {
    auto release = fetch_latest_release(app);
    if (!release) return fail(release.error());
    // The tag is checked before any folder is touched, so a refused tag leaves the current install
    // in place.
    auto version = checked_release_version(release->tag_name);
    if (!version) return fail(version.error());
    const GitHubAsset* asset = choose_server_asset(*release, *version);
    if (asset == nullptr) return fail("Foundry MCP server zip asset not found in latest release.");

    auto server_dir = foundry_server_dir(app);
    if (!server_dir) return fail(server_dir.error());
    // The old install is deleted before the download starts, so a later failure leaves the folder
    // empty or partly filled.
    if (auto made = recreate_dir(*server_dir); !made) return fail(made.error());

    log_info(fmt::format("Downloading Foundry MCP server {} from {}", asset->name,
                         asset->browser_download_url));
    auto bytes = download_bytes(asset->browser_download_url);
    if (!bytes) return fail(bytes.error());
    // The digest is checked before extraction, so bytes that do not match are never written to
    // disk.
    if (auto checked = verify_asset_digest(*asset, *bytes); !checked) return fail(checked.error());
    if (auto unpacked = extract_zip(*bytes, *server_dir); !unpacked) return fail(unpacked.error());

    auto script = search_foundry_script(*server_dir);
    if (!script) return fail(index_js_missing_error(*server_dir));
    fs::path script_dir = script->parent_path();
    // A script path with no parent gives no folder in which to place the bundle.
    if (script_dir.empty()) return fail("Foundry MCP server path has no parent directory.");
    // The raw tag is passed along for the source address and the checked version for the build
    // folder's name.
    auto bundled = ensure_backend_bundle(app, release->tag_name, *version, script_dir);
    if (!bundled) return fail(bundled.error());

    log_info(fmt::format("Foundry MCP server ready at {}", path_text(*script)));
    return FoundryServerInstall{*script, *version};
}

Result<void> ensure_backend_bundle(const AppHandle& app, std::string_view tag,
                                   std::string_view version, const fs::path& script_dir) {
    // An existing bundle returns at once, without checking the tag or version or needing Node.js.
    if (path_exists(script_dir / kBundleName)) return {};
    // The version names the build folder and the tag goes into the source address.
    for (std::string_view given : {tag, version}) {
        // Both strings are checked again here, since this function can be called apart from
        // install_foundry_server.
        if (auto checked = checked_release_version(given); !checked) return fail(checked.error());
    }
    log_info("Foundry MCP backend bundle missing from release zip; building required backend.bundle.cjs");
    auto node = find_node(app);
    if (!node) return fail("Node.js runtime is not available. Run Install / repair first.");

    auto server_dir = foundry_server_dir(app);
    if (!server_dir) return fail(server_dir.error());
    // For example version "1.4.0" builds in "build-src-1.4.0", and the folder is emptied first so
    // a failed earlier attempt does not carry over.
    fs::path build = *server_dir / fmt::format("build-src-{}", version);
    if (auto made = recreate_dir(build); !made) return made;

    std::string url = source_archive_url(app.config(), tag);
    log_info(fmt::format("Downloading Foundry MCP source from {}", url));
    auto source = download_bytes(url);
    if (!source) return fail(source.error());
    if (auto unpacked = unpack_source_archive(*source, build); !unpacked) return unpacked;

    log_info("Installing Foundry MCP build dependencies");
    // npm ci installs the root and every workspace, which provides the compiler and the bundler
    // used below.
    auto installed = run_npm(*node, {"ci", "--workspaces", "--include-workspace-root"}, build);
    if (!installed) return fail(installed.error());
    fs::path tsc = build / "node_modules/typescript/lib/tsc.js";
    // The compiler script is run directly with node, so its absence is reported here rather than
    // as a failed process.
    if (!path_exists(tsc)) return fail("Foundry MCP build failed: TypeScript compiler missing after npm ci.");

    log_info("Compiling Foundry MCP shared package");
    // The shared package is compiled before the links are replaced, so the copies include its
    // build output when the server package is compiled against them.
    if (auto compiled = run_tsc(node->node, tsc, {"-b", "shared"}, build); !compiled) return compiled;
    if (auto materialized = materialize_shared_package(build); !materialized) return materialized;
    log_info("Compiling Foundry MCP server package");
    if (auto compiled = run_tsc(node->node, tsc, {"-b", "packages/mcp-server"}, build); !compiled) {
        return compiled;
    }
    log_info("Bundling Foundry MCP server (backend.bundle.cjs)");
    auto bundled = run_npm(*node, {"run", "bundle:server"}, build);
    if (!bundled) return fail(bundled.error());

    fs::path output = build / "packages/mcp-server/dist";
    // A successful bundle command is not taken as proof; the output file must exist.
    if (!path_exists(output / kBundleName)) {
        return fail("Foundry MCP build succeeded but backend.bundle.cjs was not produced.");
    }
    // Each copy shows under its name only once whole: a bundle cut short beside the script
    // would make the server look installed.
    if (auto copied = copy_file_replacing(output / kBundleName, script_dir / kBundleName);
        !copied) {
        return copied;
    }
    // index.bundle.cjs is optional. When it is produced, it replaces the script's index.js.
    if (path_exists(output / kIndexBundleName)) {
        if (auto copied = copy_file_replacing(output / kIndexBundleName, script_dir / "index.js");
            !copied) {
            return copied;
        }
    }
    log_info(fmt::format("Installed backend.bundle.cjs next to Foundry MCP server at {}",
                         path_text(script_dir)));
    return {};
}

Result<void> materialize_shared_package(const fs::path& build_dir) {
    // The copy source is the workspace's shared folder, which by now holds its compiled output.
    fs::path shared = build_dir / "shared";
    if (!path_exists(shared / "package.json")) {
        return fail("Foundry MCP source is missing the shared workspace package.");
    }
    // One place is the root's node_modules and the other is the server package's own node_modules.
    const std::array<fs::path, 2> places = {
        build_dir / "node_modules/@foundry-mcp/shared",
        build_dir / "packages/mcp-server/node_modules/@foundry-mcp/shared",
    };
    for (const fs::path& place : places) {
        if (path_exists(place)) {
            // Errors are ignored on purpose: success is judged only by whether the path is gone
            // afterwards. A plain remove is tried once more if remove_all leaves the entry behind.
            std::error_code ignored;
            fs::remove_all(place, ignored);
            if (path_exists(place)) fs::remove(place, ignored);
        }
        if (path_exists(place)) {
            std::string shown = path_text(place);
            return fail(fmt::format(
                "Could not replace Foundry shared package link at {}. Delete {} and try Install "
                "Foundry MCP server again.",
                shown, shown));
        }
        // The parent may not exist yet, especially the server package's nested node_modules.
        if (auto made = create_dir_all(place.parent_path()); !made) return made;
        if (auto copied = copy_dir_recursive(shared, place); !copied) return copied;
        log_info(fmt::format("Materialized @foundry-mcp/shared at {}", path_text(place)));
    }
    return {};
}

Result<void> unpack_source_archive(std::string_view archive, const fs::path& target) {
    std::vector<char> buffer(kCopyBuffer);
    auto walked = walk_tar_gz(archive, [&](const TarEntry& entry) -> Result<TarStep> {
        // Entries without a path are skipped rather than failing the whole walk.
        const char* name = entry.path();
        if (name == nullptr) return TarStep::Next;
        bool unsafe = false;
        auto rest = strip_top_folder(name, unsafe);
        // Entries that are only the top folder, and entries with a ".." component, are skipped
        // without error.
        if (!rest || unsafe) return TarStep::Next;
        fs::path path = target / *rest;
        // Folder entries only create the folder. Every other entry type is written as file content
        // below.
        if (entry.type() == AE_IFDIR) {
            if (auto made = create_dir_all(path); !made) return fail(made.error());
            return TarStep::Next;
        }
        if (auto made = create_dir_all(path.parent_path()); !made) return fail(made.error());
        if (auto written = copy_entry_to_file(entry.reader, path, buffer); !written) {
            return fail(written.error());
        }
        return TarStep::Next;
    });
    if (!walked) return fail(walked.error());
    return {};
}

}  // namespace tavrin
