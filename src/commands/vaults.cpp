/*
 * Reads Obsidian's vault list file from the user's home and keeps each entry whose "path" is a
 * string. For each kept entry it builds a record with the id, the home-expanded path, a display
 * name and whether that path exists. The name comes from "name" when that key is present, else
 * from "title", else from the path's last component, and the list is sorted by lower-cased name. A
 * missing home, file or text, or any unexpected JSON shape, yields an empty list rather than an
 * error.
 */
#include "commands/vaults.hpp"

#include <algorithm>
#include <utility>

#include "settings/settings.hpp"
#include "support/fs.hpp"
#include "support/home.hpp"
#include "support/json.hpp"
#include "support/locations.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace {

// The text of a string member, or nothing when it is missing or not a string.
const std::string* string_member(const Json& object, const char* key) {
    // find works on objects only, and callers pass only values already checked to be objects.
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    // The pointer points into the parsed JSON tree, so it is valid only while that tree lives.
    return it->get_ptr<const std::string*>();
}

}  // namespace

std::string vault_fallback_name(std::string_view path) {
    // The last component as a path's components give it: empty and "." components are
    // dropped, except a "." that begins a relative path.
    std::string_view last;
    bool first = true;
    size_t start = 0;
    // The `<=` lets a path that ends in "/" produce one final empty piece, which is skipped.
    // Example: "/a/b/" gives the pieces "", "a", "b", "" and last becomes "b". Example: "./" keeps
    // the leading "." as last and so falls back to "Vault".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view part = path.substr(start, end - start);
        bool leading_dot = first && part == "." && !path.starts_with('/');
        if (!part.empty() && (part != "." || leading_dot)) last = part;
        first = false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Names like ".." and non-UTF-8 names are refused as display names, so "a/.." also gives
    // "Vault".
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return "Vault";
    return std::string(last);
}

void sort_vaults_by_name(std::vector<ObsidianVault>& vaults) {
    // Each name is lowered once up front, not on every comparison inside the sort.
    std::vector<std::pair<std::string, ObsidianVault>> keyed;
    keyed.reserve(vaults.size());
    for (ObsidianVault& vault : vaults) keyed.emplace_back(unicode_lower(vault.name), std::move(vault));
    // The sort is stable, so names equal after lower-casing keep their order from the file.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // keyed has exactly one pair per vault, so every moved-from slot in vaults is overwritten.
    for (size_t i = 0; i < keyed.size(); ++i) vaults[i] = std::move(keyed[i].second);
}

std::vector<ObsidianVault> detect_obsidian_vaults() {
    std::vector<ObsidianVault> vaults;
    auto home = home_dir();
    if (!home) return vaults;
    std::filesystem::path list = obsidian_vault_list_path(*home);
    if (!path_exists(list)) return vaults;
    auto text = read_text_file(list);
    if (!text) return vaults;
    auto parsed = parse_json_text(*text);
    if (!parsed) return vaults;
    const TakeApartAtExit tree(*parsed);
    if (!parsed->is_object()) return vaults;
    const Json& document = *parsed;
    auto entries = document.find("vaults");
    if (entries == document.end() || !entries->is_object()) return vaults;

    for (const auto& [id, entry] : entries->items()) {
        if (!entry.is_object()) continue;
        const std::string* raw_path = string_member(entry, "path");
        if (raw_path == nullptr) continue;
        ObsidianVault vault;
        vault.id = id;
        vault.path = expand_home(*raw_path);
        const std::string* name = nullptr;
        // A present "name" that is not a string gives null and falls through to the path name.
        // "title" is read only when "name" is absent altogether.
        if (entry.contains("name")) {
            name = string_member(entry, "name");
        } else {
            name = string_member(entry, "title");
        }
        // The fallback is taken from the expanded path, not the raw text from the file.
        vault.name = name != nullptr ? *name : vault_fallback_name(vault.path);
        vault.exists = path_exists(vault.path);
        vaults.push_back(std::move(vault));
    }
    sort_vaults_by_name(vaults);
    return vaults;
}

}  // namespace tavrin
