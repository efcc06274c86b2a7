/*
 * Reads, writes and stores the settings record, and derives the managed server keys from it. File
 * text and parsed values are both turned into a JsonNode tree. read_record walks that tree with
 * one Shape per record type: the Shape gives the field names, maps a key to an index and reads the
 * field at an index, calling read_record again for nested records with the same Source. A record
 * may be an object, whose unknown keys are skipped, or an array read by position. Writing builds
 * an ordered JSON object in record order, and vault keys come from VaultKeyMaker, which hands out
 * numbered suffixes for repeated folder names.
 */
#include "settings/settings.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "settings/server_keys.hpp"
#include "support/fs.hpp"
#include "support/home.hpp"
#include "support/json_tree.hpp"
#include "support/text.hpp"

namespace tavrin {

std::vector<std::string> default_managed_server_keys() { return {std::string(kQuorvelServerKey)}; }

TavrinSettings default_settings() { return TavrinSettings{}; }

// ---------------------------------------------------------------------------------------
// Reading. Both readers walk the same tree (json_tree.hpp); they differ only in what the
// tree from a file has and a tree from a parsed value lacks: positions, repeated keys and
// document order. One place tells them apart: an array longer than its record.

namespace {

using Kind = JsonNode::Kind;

// Decides only how an array with more elements than the record has fields is reported.
enum class Source { File, Value };

// A message about a scalar points after it; one about a container, before it.
JsonPos blame(const JsonNode& node) { return node.is_container() ? node.begin : node.end; }

// Builds "invalid type: {what was found}, expected {expected}", followed by the position that
// blame picks.
std::string invalid_type_at(const JsonNode& node, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}{}", node.unexpected(), expected,
                       blame(node).suffix());
}

Result<bool> read_bool(const JsonNode& node) {
    if (node.kind == Kind::Boolean) return node.boolean;
    return fail(invalid_type_at(node, "a boolean"));
}

Result<std::string> read_text(const JsonNode& node) {
    if (node.kind == Kind::String) return node.text;
    return fail(invalid_type_at(node, "a string"));
}

// Accepts only an Unsigned node up to 65535. An out-of-range number, such as 70000 or any node of
// kind Integer, fails as an invalid value pointing after the number. Any other kind, such as a
// string, fails as an invalid type.
Result<uint16_t> read_port(const JsonNode& node) {
    if (node.kind == Kind::Unsigned && node.unsigned_value <= 65535) {
        return static_cast<uint16_t>(node.unsigned_value);
    }
    if (node.kind == Kind::Unsigned || node.kind == Kind::Integer) {
        return fail(fmt::format("invalid value: {}, expected u16{}", node.unexpected(),
                                node.end.suffix()));
    }
    return fail(invalid_type_at(node, "u16"));
}

// Null means absent; anything else must be what `read` accepts.
template <class Read>
auto read_optional(const JsonNode& node, Read read)
    -> Result<std::optional<typename decltype(read(node))::value_type>> {
    // An explicit null therefore reads the same as a missing key.
    if (node.kind == Kind::Null) return std::nullopt;
    auto value = read(node);
    if (!value) return fail(value.error());
    return std::optional(std::move(*value));
}

template <class Read>
auto read_list(const JsonNode& node, Read read)
    -> Result<std::vector<typename decltype(read(node))::value_type>> {
    using Item = typename decltype(read(node))::value_type;
    // The first element that fails ends the whole list; no partial list is returned.
    if (node.kind != Kind::Array) return fail(invalid_type_at(node, "a sequence"));
    std::vector<Item> items;
    items.reserve(node.items.size());
    for (const JsonNode& element : node.items) {
        auto item = read(element);
        if (!item) return fail(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

// What the reader knows of one record: its name in messages, its N fields in order (the
// first is required when `required` is set) and how to read the field at an index.
template <class T, size_t N>
struct Shape {
    // The record's name as messages show it, such as "struct FoundrySettings".
    std::string_view name;
    // Field keys in index order; a key's index is also its position in the array form.
    std::span<const std::string_view, N> fields;
    // When set, field 0 must be present and the array form must not be empty.
    bool required;
    // Maps a key to its field index, or to nullopt for keys the record does not know.
    std::optional<size_t> (*index)(std::string_view key);
    // Reads `value` into the field at `index`; the Source is passed on to nested records.
    Result<void> (*field)(T& record, size_t index, const JsonNode& value, Source source);
};

template <class T, size_t N>
Result<T> read_record(const JsonNode& node, const Shape<T, N>& shape, Source source) {
    // Value-initialized, so every field that is not given keeps its member default.
    T record{};
    if (node.kind == Kind::Array) {
        // Only a zero length is refused. For kVaultShape, the array ["~/Notes"] fills path and
        // leaves name and use_mcpvault absent.
        if (node.items.empty() && shape.required) {
            return fail(fmt::format("invalid length 0, expected {} with {} elements{}", shape.name,
                                    shape.fields.size(), node.end.suffix()));
        }
        // Fields are read before the length check, so an error in one of the first N elements is
        // reported ahead of a too-long array.
        size_t count = std::min(node.items.size(), shape.fields.size());
        for (size_t i = 0; i < count; ++i) {
            if (auto done = shape.field(record, i, node.items[i], source); !done) {
                return fail(done.error());
            }
        }
        // With 6 elements for a 5-field record, count is 5 and the file message points from where
        // items[5] begins. A value tree has no positions, so its message gives the length instead.
        if (node.items.size() > shape.fields.size()) {
            if (source == Source::Value) {
                return fail(fmt::format("invalid length {}, expected fewer elements in array",
                                        node.items.size()));
            }
            return fail("trailing characters" + node.items[count].begin.next().suffix());
        }
        return record;
    }
    // Any other kind is an invalid type named after the record, such as "expected struct
    // NotionSettings".
    if (node.kind != Kind::Object) return fail(invalid_type_at(node, shape.name));

    // Marks the fields already read, so a key repeated in the text fails at the repeat instead of
    // overwriting the first value.
    std::array<bool, N> seen{};
    for (const JsonMember& member : node.members) {
        std::optional<size_t> index = shape.index(member.key);
        // Unknown keys are skipped without error.
        if (!index) continue;
        if (seen[*index]) {
            return fail(fmt::format("duplicate field `{}`{}", member.key, member.key_end.suffix()));
        }
        seen[*index] = true;
        if (auto done = shape.field(record, *index, member.value, source); !done) {
            return fail(done.error());
        }
    }
    // Only field 0 is checked; other absent fields keep their defaults.
    if (shape.required && !seen[0]) {
        return fail(fmt::format("missing field `{}`{}", shape.fields[0], node.end.suffix()));
    }
    return record;
}

// Stores a read value into a field, passing an error on.
template <class V, class F>
Result<void> assign(Result<V> value, F& field) {
    // On error the field keeps its previous value.
    if (!value) return fail(value.error());
    field = std::move(*value);
    return {};
}

template <size_t N>
std::optional<size_t> find_field(const std::array<std::string_view, N>& fields, std::string_view key) {
    for (size_t i = 0; i < N; ++i) {
        if (fields[i] == key) return i;
    }
    return std::nullopt;
}

// These orders are indexes. Each Shape's field lambda picks a member by index, so reordering a
// list without its switch or pointer table stores values into the wrong fields and changes which
// array position feeds which field.
constexpr std::array<std::string_view, 4> kCompanionFields = {"notebooklm", "foundry", "notion",
                                                              "obsidian"};
constexpr std::array<std::string_view, 3> kVaultFields = {"path", "name", "use_mcpvault"};
constexpr std::array<std::string_view, 2> kObsidianFields = {"vaults", "prefer_mcpvault"};
constexpr std::array<std::string_view, 5> kFoundryFields = {"host", "port", "mode",
                                                            "checklist_acknowledged", "version"};
constexpr std::array<std::string_view, 1> kNotionFields = {"connected"};
constexpr std::array<std::string_view, 5> kSettingsFields = {
    "companions", "obsidian", "foundry", "notion", "managed_server_keys"};

const Shape<CompanionFlags, kCompanionFields.size()> kCompanionShape{
    "struct CompanionFlags", kCompanionFields, false,
    [](std::string_view key) { return find_field(kCompanionFields, key); },
    [](CompanionFlags& flags, size_t index, const JsonNode& value, Source) -> Result<void> {
        // Same order as kCompanionFields; index 0 to 3 selects the member.
        bool* fields[] = {&flags.notebooklm, &flags.foundry, &flags.notion, &flags.obsidian};
        return assign(read_bool(value), *fields[index]);
    }};

const Shape<ObsidianVaultSelection, kVaultFields.size()> kVaultShape{
    "struct ObsidianVaultSelection", kVaultFields, true,
    [](std::string_view key) { return find_field(kVaultFields, key); },
    [](ObsidianVaultSelection& vault, size_t index, const JsonNode& value, Source) -> Result<void> {
        switch (index) {
            case 0: return assign(read_text(value), vault.path);
            case 1: return assign(read_optional(value, read_text), vault.name);
            // The default case is index 2, use_mcpvault.
            default: return assign(read_optional(value, read_bool), vault.use_mcpvault);
        }
    }};

const Shape<ObsidianSettings, kObsidianFields.size()> kObsidianShape{
    "struct ObsidianSettings", kObsidianFields, true,
    [](std::string_view key) { return find_field(kObsidianFields, key); },
    [](ObsidianSettings& obsidian, size_t index, const JsonNode& value, Source source) -> Result<void> {
        // Index 0 is the vault list; each vault is read with the same Source, so nested errors are
        // reported the same way.
        if (index == 1) return assign(read_bool(value), obsidian.prefer_mcpvault);
        auto read_vault = [source](const JsonNode& element) {
            return read_record(element, kVaultShape, source);
        };
        return assign(read_list(value, read_vault), obsidian.vaults);
    }};

// foundry_settings_field_index looks keys up in kFoundryFields, just as the other shapes' lambdas
// do for their lists.
const Shape<FoundrySettings, kFoundryFields.size()> kFoundryShape{
    "struct FoundrySettings", kFoundryFields, false, foundry_settings_field_index,
    [](FoundrySettings& foundry, size_t index, const JsonNode& value, Source) -> Result<void> {
        switch (index) {
            case 0: return assign(read_text(value), foundry.host);
            case 1: return assign(read_port(value), foundry.port);
            case 2: return assign(read_text(value), foundry.mode);
            case 3: return assign(read_bool(value), foundry.checklist_acknowledged);
            default: return assign(read_optional(value, read_text), foundry.version);
        }
    }};

const Shape<NotionSettings, kNotionFields.size()> kNotionShape{
    "struct NotionSettings", kNotionFields, false,
    [](std::string_view key) { return find_field(kNotionFields, key); },
    [](NotionSettings& notion, size_t, const JsonNode& value, Source) -> Result<void> {
        // This is the only field, so the index is not needed.
        return assign(read_bool(value), notion.connected);
    }};

// Only companions is required. "{}" fails with missing field `companions`, while {"companions":{}}
// gives the same record as default_settings().
const Shape<TavrinSettings, kSettingsFields.size()> kSettingsShape{
    "struct TavrinSettings", kSettingsFields, true, settings_field_index,
    [](TavrinSettings& settings, size_t index, const JsonNode& value, Source source) -> Result<void> {
        switch (index) {
            case 0: return assign(read_record(value, kCompanionShape, source), settings.companions);
            case 1: return assign(read_record(value, kObsidianShape, source), settings.obsidian);
            case 2: return assign(read_record(value, kFoundryShape, source), settings.foundry);
            case 3: return assign(read_record(value, kNotionShape, source), settings.notion);
            // Stored keys are taken as written; nothing here recomputes them from the companions.
            default: return assign(read_list(value, read_text), settings.managed_server_keys);
        }
    }};

template <class T, size_t N>
Result<T> record_from_text(std::string_view text, const Shape<T, N>& shape) {
    // A parse error is returned unchanged.
    auto tree = parse_json_tree(text);
    if (!tree) return fail(tree.error());
    return read_record(*tree, shape, Source::File);
}

template <class T, size_t N>
Result<T> record_from_value(const Json& value, const Shape<T, N>& shape) {
    return read_record(json_tree_from_value(value), shape, Source::Value);
}

}  // namespace

std::optional<size_t> settings_field_index(std::string_view key) {
    return find_field(kSettingsFields, key);
}

std::optional<size_t> foundry_settings_field_index(std::string_view key) {
    return find_field(kFoundryFields, key);
}

Result<TavrinSettings> read_tavrin_settings(std::string_view text) {
    return record_from_text(text, kSettingsShape);
}
Result<CompanionFlags> read_companion_flags(std::string_view text) {
    return record_from_text(text, kCompanionShape);
}
Result<ObsidianSettings> read_obsidian_settings(std::string_view text) {
    return record_from_text(text, kObsidianShape);
}
Result<ObsidianVaultSelection> read_obsidian_vault_selection(std::string_view text) {
    return record_from_text(text, kVaultShape);
}
Result<FoundrySettings> read_foundry_settings(std::string_view text) {
    return record_from_text(text, kFoundryShape);
}
Result<NotionSettings> read_notion_settings(std::string_view text) {
    return record_from_text(text, kNotionShape);
}

Result<TavrinSettings> tavrin_settings_from_value(const Json& value) {
    return record_from_value(value, kSettingsShape);
}
Result<CompanionFlags> companion_flags_from_value(const Json& value) {
    return record_from_value(value, kCompanionShape);
}
Result<ObsidianSettings> obsidian_settings_from_value(const Json& value) {
    return record_from_value(value, kObsidianShape);
}
Result<ObsidianVaultSelection> obsidian_vault_selection_from_value(const Json& value) {
    return record_from_value(value, kVaultShape);
}
Result<FoundrySettings> foundry_settings_from_value(const Json& value) {
    return record_from_value(value, kFoundryShape);
}
Result<NotionSettings> notion_settings_from_value(const Json& value) {
    return record_from_value(value, kNotionShape);
}

// ---------------------------------------------------------------------------------------
// Writing.

OrderedJson settings_json(const TavrinSettings& settings) {
    const CompanionFlags& companions = settings.companions;
    OrderedJson vaults = OrderedJson::array();
    for (const ObsidianVaultSelection& vault : settings.obsidian.vaults) {
        // Each vault entry starts with path. name and use_mcpvault are written only when set, so
        // reading the file back gives them as absent again.
        OrderedJson entry = {{"path", vault.path}};
        if (vault.name) entry["name"] = *vault.name;
        if (vault.use_mcpvault) entry["use_mcpvault"] = *vault.use_mcpvault;
        vaults.push_back(std::move(entry));
    }
    const FoundrySettings& foundry = settings.foundry;
    OrderedJson foundry_json = {{"host", foundry.host},
                                {"port", foundry.port},
                                {"mode", foundry.mode},
                                {"checklist_acknowledged", foundry.checklist_acknowledged}};
    if (foundry.version) foundry_json["version"] = *foundry.version;

    // OrderedJson keeps insertion order, so the file lists companions, obsidian, foundry, notion
    // and managed_server_keys in that order.
    OrderedJson out = OrderedJson::object();
    out["companions"] = {{"notebooklm", companions.notebooklm},
                         {"foundry", companions.foundry},
                         {"notion", companions.notion},
                         {"obsidian", companions.obsidian}};
    out["obsidian"] = {{"vaults", std::move(vaults)},
                       {"prefer_mcpvault", settings.obsidian.prefer_mcpvault}};
    out["foundry"] = std::move(foundry_json);
    out["notion"] = {{"connected", settings.notion.connected}};
    // Written as stored, not derived from the companions.
    out["managed_server_keys"] = settings.managed_server_keys;
    return out;
}

std::string settings_file_text(const TavrinSettings& settings) {
    return to_pretty(settings_json(settings)) + "\n";
}

// ---------------------------------------------------------------------------------------
// The store.

Result<std::filesystem::path> app_data_dir(const AppHandle& app) { return app.app_data_dir(); }

Result<TavrinSettings> load_settings(const AppHandle& app) {
    auto folder = app_data_dir(app);
    if (!folder) return fail(folder.error());
    std::filesystem::path file = *folder / kSettingsFileName;
    // A missing file gives the defaults and nothing is written; an existing file that cannot be
    // read fails.
    if (!path_exists(file)) return default_settings();
    auto text = read_text_file(file);
    if (!text) return fail(text.error());
    auto settings = read_tavrin_settings(*text);
    if (!settings) return fail("Invalid tavrin-settings.json: " + settings.error());
    return settings;
}

Result<void> save_settings(const AppHandle& app, const TavrinSettings& settings) {
    auto folder = app_data_dir(app);
    if (!folder) return fail(folder.error());
    // The folder is created first because app_data_dir does not create it.
    if (auto made = create_dir_all(*folder); !made) return made;
    return atomic_write(*folder / kSettingsFileName, settings_file_text(settings));
}

// ---------------------------------------------------------------------------------------
// Managed keys.

std::vector<std::string> managed_keys_for(const TavrinSettings& settings) {
    std::vector<std::string> keys = default_managed_server_keys();
    if (settings.companions.notebooklm) keys.emplace_back(kNotebooklmServerKey);
    if (settings.companions.notion) keys.emplace_back(kNotionServerKey);
    if (settings.companions.foundry) keys.emplace_back(kFoundryServerKey);
    // Vaults add keys only when the Obsidian companion is chosen; otherwise a stored vault list
    // adds nothing.
    if (settings.companions.obsidian) {
        // Vault keys are numbered among the vaults only, starting from no taken keys.
        std::ranges::move(vault_server_keys(settings.obsidian.vaults), std::back_inserter(keys));
    }
    return keys;
}

void refresh_managed_keys(TavrinSettings& settings) {
    settings.managed_server_keys = managed_keys_for(settings);
}

namespace {

// "obsidian-" and the slug of the vault folder's name, before any "-2", "-3", ...
std::string vault_key_stem(std::string_view vault_path) {
    // Backslashes become slashes so that both separators split the path.
    std::string path(vault_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string_view folder = "vault";
    std::string_view rest = path;
    // Walks back over empty segments: "C:\Vaults\My Notes\" gives "My Notes". An empty path or
    // "///" leaves "vault".
    while (!rest.empty()) {
        size_t slash = rest.rfind('/');
        std::string_view part = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (!part.empty()) {
            folder = part;
            break;
        }
        rest = rest.substr(0, slash);
    }

    // One '-' per character that is not an ASCII letter or digit; a UTF-8 character is
    // its lead byte and the continuation bytes after it.
    std::string slug;
    // For example "My Notes" gives "my-notes". A run of other characters keeps one dash each, so
    // "a  b" gives "a--b".
    for (unsigned char c : unicode_lower(folder)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            slug += static_cast<char>(c);
        } else if ((c & 0xC0) != 0x80) {
            slug += '-';
        }
    }
    // Leading and trailing dashes are dropped. A name made only of such characters gives an empty
    // slug and the key "obsidian-".
    size_t first = slug.find_first_not_of('-');
    slug = first == std::string::npos ? "" : slug.substr(first, slug.find_last_not_of('-') - first + 1);
    return std::string(kVaultServerKeyPrefix) + slug;
}

// The keys made so far, and per stem the first suffix not yet known to be taken. Keys are
// only ever added, so a suffix once found taken stays taken and the search for a stem
// goes on where it stopped: a list of vaults of one name costs linear time, not cubic.
class VaultKeyMaker {
public:
    // Earlier keys count as taken from the start, so the first key made avoids them.
    explicit VaultKeyMaker(std::span<const std::string> earlier_keys)
        : taken_(earlier_keys.begin(), earlier_keys.end()) {}

    std::string make(std::string_view vault_path) {
        std::string key = vault_key_stem(vault_path);
        // A free stem is used as it is and is taken from then on.
        if (taken_.insert(key).second) return key;
        // The counter starts at 2 the first time a stem is found taken. Three vaults named Notes
        // give "obsidian-notes", "obsidian-notes-2" and "obsidian-notes-3". If a folder "Notes 2"
        // came first, its key "obsidian-notes-2" is taken, so the second "Notes" gets "-3".
        size_t& suffix = next_suffix_.try_emplace(key, 2).first->second;
        for (;; ++suffix) {
            std::string candidate = fmt::format("{}-{}", key, suffix);
            if (taken_.insert(candidate).second) {
                // Moves past the suffix just used, so the next search for this stem starts after
                // it.
                ++suffix;
                return candidate;
            }
        }
    }

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, size_t> next_suffix_;
};

}  // namespace

std::string vault_server_key(std::string_view vault_path, std::span<const std::string> earlier_keys) {
    // Each call uses a fresh maker whose counters start over; its cost is building the set from
    // earlier_keys.
    return VaultKeyMaker(earlier_keys).make(vault_path);
}

std::vector<std::string> vault_server_keys(std::span<const ObsidianVaultSelection> vaults) {
    std::vector<std::string> keys;
    keys.reserve(vaults.size());
    // One maker serves the whole list, so its counters carry over from vault to vault.
    VaultKeyMaker maker({});
    for (const ObsidianVaultSelection& vault : vaults) keys.push_back(maker.make(vault.path));
    return keys;
}

// ---------------------------------------------------------------------------------------
// Paths.

std::string expand_home(std::string_view path) {
    // Only "~" and "~/..." are expanded; "~user/x" stays as it is. Unexpanded paths still pass
    // through lossy_utf8.
    if (path != "~" && !path.starts_with("~/")) return lossy_utf8(path);
    auto home = home_dir();
    if (!home) return lossy_utf8(path);
    if (path == "~") return path_text(*home);
    // Drops the "~/" and appends the rest: with home "/home/a", "~/vaults/x" gives
    // "/home/a/vaults/x".
    return path_text(*home / std::filesystem::path(path.substr(2)));
}

}  // namespace tavrin
