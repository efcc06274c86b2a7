/*
 * Locates the Foundry VTT companion's folders on disk: it reads candidate options.json files for
 * Foundry's data folder, derives the bridge module folder from that, and finds the server entry
 * script under the app data folder. The script search is a recursive folder walk whose visited set
 * is shared across the whole walk. Every lookup starts afresh from the file system, so results
 * reflect the current state each call.
 */
#include "foundry/locations.hpp"

#include <dirent.h>
#include <fmt/format.h>

#include <set>
#include <utility>

#include "settings/settings.hpp"
#include "support/fs.hpp"
#include "support/home.hpp"
#include "support/json.hpp"
#include "support/locations.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Checked in this order in every searched folder, before any of its entries are listed; the first
// that exists wins.
constexpr std::string_view kScriptCandidates[] = {
    "standalone-mcp-server/index.js",
    "dist/index.js",
    "packages/mcp-server/dist/index.js",
};

std::optional<fs::path> search_in(const fs::path& folder, std::set<FileIdentity>& visited) {
    for (std::string_view candidate : kScriptCandidates) {
        fs::path path = folder / candidate;
        if (path_exists(path)) return path;
    }
    // Candidates are tried before the identity lookup, so a folder holding one still answers even
    // if its identity cannot be read.
    auto identity = file_identity(folder);
    if (!identity) return std::nullopt;
    // A folder reached a second time (through a link) was or is being searched already.
    if (!visited.insert(*identity).second) return std::nullopt;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return std::nullopt;
    std::optional<fs::path> found;
    // The walk stops at the first hit, leaving later entries of this folder and its parents
    // unread.
    while (!found) {
        dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        fs::path path = folder / name;
        // The listing's type spares a status query, except for links and unknown types.
        bool folder_entry =
            entry->d_type == DT_DIR ||
            ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) && is_dir(path));
        if (folder_entry) {
            // An empty result from a subfolder leaves `found` unset, so the loop goes on to the
            // next entry.
            found = search_in(path, visited);
        } else if (name == "index.js") {
            found = std::move(path);
        }
    }
    ::closedir(listing);
    return found;
}

}  // namespace

Result<FoundryOptions> parse_foundry_options(std::string_view text) {
    int data_path_keys = 0;
    // The parsed object cannot show a repeated key, so the parser's key callback counts `dataPath`
    // at the top level (depth 1) instead.
    auto count_keys = [&](int depth, const std::string& key) {
        if (depth == 1 && key == "dataPath") ++data_path_keys;
    };
    auto parsed = parse_json_text(text, count_keys);
    if (!parsed) return fail(parsed.error());
    const TakeApartAtExit tree(*parsed);
    const Json& document = *parsed;
    const Json* value = nullptr;
    if (document.is_object()) {
        if (data_path_keys > 1) return fail("duplicate field `dataPath`");
        auto member = document.find("dataPath");
        if (member == document.end()) return fail("missing field `dataPath`");
        value = &*member;
    } else if (document.is_array()) {
        if (document.size() != 1) {
            return fail(
                fmt::format("invalid length {}, expected struct FoundryOptions with 1 element",
                            document.size()));
        }
        value = &document[0];
    } else {
        return fail(invalid_type(document, "struct FoundryOptions"));
    }
    if (!value->is_string()) return fail(invalid_type(*value, "a string"));
    return FoundryOptions{value->get<std::string>()};
}

std::optional<fs::path> find_foundry_data_dir() {
    auto home = home_dir();
    if (!home) return std::nullopt;
    // Unreadable or unparsable candidates are skipped silently; a parsed path with neither `Data`
    // nor `Config` is skipped too.
    for (const fs::path& candidate : foundry_options_candidates(*home)) {
        auto text = read_text_file(candidate);
        if (!text) continue;
        auto options = parse_foundry_options(*text);
        if (!options) continue;
        fs::path data_dir = options->dataPath;
        if (path_exists(data_dir / "Data") || path_exists(data_dir / "Config")) return data_dir;
    }
    return std::nullopt;
}

std::optional<std::string> foundry_data_dir_string() {
    auto data_dir = find_foundry_data_dir();
    if (!data_dir) return std::nullopt;
    return path_text(*data_dir);
}

fs::path foundry_module_dir(const fs::path& data_dir) {
    return data_dir / "Data/modules" / kFoundryModuleName;
}

bool foundry_module_installed() {
    auto data_dir = find_foundry_data_dir();
    return data_dir && path_exists(foundry_module_dir(*data_dir) / "module.json");
}

Result<fs::path> foundry_server_dir(const AppHandle& app) {
    auto app_data = app_data_dir(app);
    if (!app_data) return fail(app_data.error());
    return *app_data / "tools" / "foundry-mcp";
}

std::optional<fs::path> search_foundry_script(const fs::path& folder) {
    std::set<FileIdentity> visited;
    return search_in(folder, visited);
}

bool has_server_bundle(const fs::path& folder) {
    return path_exists(folder / "index.js") && path_exists(folder / "backend.bundle.cjs");
}

std::optional<fs::path> find_foundry_server_script(const AppHandle& app) {
    auto server_dir = foundry_server_dir(app);
    if (!server_dir) return std::nullopt;
    auto script = search_foundry_script(*server_dir);
    // A bare file name has no parent folder to check for the bundle, so it is rejected.
    if (!script || !script->has_parent_path()) return std::nullopt;
    // The walk may return any index.js; it counts as an installation only with backend.bundle.cjs
    // beside it.
    if (!has_server_bundle(script->parent_path())) return std::nullopt;
    return script;
}

}  // namespace tavrin
