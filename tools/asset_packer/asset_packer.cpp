// asset_packer: turns the front end's build output and the application configuration into
// constant data for the program, when the program is built.
//
//   asset_packer assets DIST_DIR OUT_CPP OUT_BLOB OUT_ASM [OUT_INDEX_JSON]
//     Every file below DIST_DIR becomes one brotli stream (22-bit window) keyed by "/" + its
//     relative path. Identical files share one stream. Streams go into OUT_BLOB, which OUT_ASM
//     embeds; OUT_CPP holds the sorted key table and the SHA-256 list of the script files.
//     OUT_INDEX_JSON, when given, lists the same table as JSON (keys, offsets, sizes, hashes).
//
//   asset_packer context CONFIG_DIR OUT_CPP
//     Reads app.json, capabilities/*.json, permissions/*.json and icons/32x32.png, resolves
//     the capabilities against the permission manifests and writes the context constants.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_if_changed(const fs::path& path, const std::string& content) {
    std::error_code ignored;
    if (fs::exists(path, ignored)) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream old;
        old << in.rdbuf();
        if (old.str() == content) return;
    }
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), content.size());
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A C++ string literal holding exactly these bytes.
std::string literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '?') {
            out += "\\?";  // no trigraphs
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        }
    }
    out += "\"";
    return out;
}

std::string sv(std::string_view bytes) {
    return "std::string_view(" + literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

std::string brotli(const std::string& bytes) {
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string sha256_hash_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char encoded[64];
    int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

std::vector<fs::path> front_end_files(const fs::path& dist) {
    std::vector<fs::path> files;
    if (fs::is_directory(dist)) {
        for (const auto& item : fs::recursive_directory_iterator(dist)) {
            if (item.is_regular_file()) files.push_back(item.path());
        }
    } else {
        std::cerr << "asset_packer: warning: no front end at " << dist.string()
                  << "; the asset store is empty\n";
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct AssetOutputs {
    fs::path cpp;
    fs::path blob;
    fs::path assembly;
    const fs::path* index;  // null when no index is asked for
};

// Names, sizes and modification times of the files; the index keeps them so that a later run
// over unchanged inputs can leave the outputs as they are.
json input_fingerprint(const std::vector<fs::path>& files, const fs::path& dist) {
    json inputs = json::array();
    for (const fs::path& file : files) {
        inputs.push_back({fs::relative(file, dist).generic_string(), fs::file_size(file),
                          fs::last_write_time(file).time_since_epoch().count()});
    }
    return inputs;
}

bool outputs_up_to_date(const AssetOutputs& out, const json& inputs) {
    if (!out.index || !fs::exists(*out.index) || !fs::exists(out.cpp) || !fs::exists(out.blob) ||
        !fs::exists(out.assembly)) {
        return false;
    }
    json previous = json::parse(read_file(*out.index), nullptr, false);
    return previous.is_object() && previous.value("inputs", json()) == inputs;
}

struct StreamSpan {
    size_t offset;
    size_t size;
};

struct PackedEntry {
    std::string key;
    StreamSpan stream;
};

struct PackedAssets {
    std::string blob;                  // the brotli streams, back to back
    std::vector<PackedEntry> entries;  // sorted by key
    std::vector<std::string> script_hashes;
};

// Appends each distinct content's brotli stream to the blob once; identical files get the
// same span.
class StreamPool {
  public:
    explicit StreamPool(std::string& blob) : blob_(blob) {}

    StreamSpan stream_of(const std::string& bytes) {
        auto shared = by_content_.find(bytes);
        if (shared == by_content_.end()) {
            std::string stream = brotli(bytes);
            shared = by_content_.emplace(bytes, StreamSpan{blob_.size(), stream.size()}).first;
            blob_ += stream;
        }
        return shared->second;
    }

  private:
    std::string& blob_;
    std::map<std::string, StreamSpan> by_content_;
};

PackedAssets pack_files(const std::vector<fs::path>& files, const fs::path& dist) {
    PackedAssets packed;
    StreamPool pool(packed.blob);
    for (const fs::path& file : files) {
        std::string key = "/" + fs::relative(file, dist).generic_string();
        std::string bytes = read_file(file);
        packed.entries.push_back({key, pool.stream_of(bytes)});
        if (file.extension() == ".js") packed.script_hashes.push_back(sha256_hash_source(bytes));
    }
    std::sort(packed.entries.begin(), packed.entries.end(),
              [](const PackedEntry& a, const PackedEntry& b) { return a.key < b.key; });
    return packed;
}

std::string asset_table_source(const PackedAssets& packed) {
    std::ostringstream cpp;
    cpp << "// Generated by asset_packer from the front end's build output. Do not edit.\n"
        << "#include <cstdint>\n#include <string_view>\n\n#include "
           "\"shell/embedded_assets.hpp\"\n\n"
        << "extern \"C\" const uint8_t tavrin_asset_blob[];\n\n"
        << "namespace tavrin {\n\nnamespace {\n\n"
        << "const AssetEntry kEntries[] = {\n";
    for (const PackedEntry& entry : packed.entries) {
        cpp << "    {" << sv(entry.key) << ", tavrin_asset_blob + " << entry.stream.offset << ", "
            << entry.stream.size << "},\n";
    }
    // C++ has no arrays of length zero.
    if (packed.entries.empty()) cpp << "    {std::string_view(), nullptr, 0},\n";
    cpp << "};\n\nconst std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : packed.script_hashes) cpp << "    " << sv(hash) << ",\n";
    if (packed.script_hashes.empty()) cpp << "    std::string_view(),\n";
    cpp << "};\n\n}  // namespace\n\n"
        << "AssetTable embedded_asset_table() {\n"
        << "    return {std::span<const AssetEntry>(kEntries, " << packed.entries.size() << "),\n"
        << "            std::span<const std::string_view>(kScriptHashes, "
        << packed.script_hashes.size() << ")};\n"
        << "}\n\n}  // namespace tavrin\n";
    return cpp.str();
}

// The blob's path is quoted as a JSON string, which the assembler reads the same way. The
// strict writer is kept on purpose: a path that is not valid UTF-8 stops the packer rather
// than naming another file.
std::string blob_assembly(const fs::path& blob) {
    std::ostringstream assembly;
    assembly
        << "// Generated by asset_packer: the brotli streams of the embedded front end.\n"
        << "#if defined(__APPLE__)\n"
        << "    .const_data\n    .globl _tavrin_asset_blob\n    .p2align 4\n_tavrin_asset_blob:\n"
        << "#else\n"
        << "    .section .rodata\n    .globl tavrin_asset_blob\n    .type tavrin_asset_blob, "
           "@object\n"
        << "    .balign 16\ntavrin_asset_blob:\n"
        << "#endif\n"
        << "    .incbin " << json(fs::absolute(blob).string()).dump() << "\n"
        << "    .byte 0\n"
        << "#if !defined(__APPLE__)\n    .section .note.GNU-stack,\"\",@progbits\n#endif\n";
    return assembly.str();
}

std::string asset_index_text(const PackedAssets& packed, const json& inputs) {
    json index = {
        {"entries", json::array()}, {"script_hashes", packed.script_hashes}, {"inputs", inputs}};
    for (const PackedEntry& entry : packed.entries) {
        index["entries"].push_back(
            {{"key", entry.key}, {"offset", entry.stream.offset}, {"size", entry.stream.size}});
    }
    return index.dump(2) + "\n";
}

int pack_assets(const fs::path& dist, const AssetOutputs& out) {
    std::vector<fs::path> files = front_end_files(dist);
    json inputs = input_fingerprint(files, dist);
    if (outputs_up_to_date(out, inputs)) return 0;

    PackedAssets packed = pack_files(files, dist);
    std::string cpp = asset_table_source(packed);
    std::string assembly = blob_assembly(out.blob);
    write_if_changed(out.blob, packed.blob);
    write_if_changed(out.cpp, cpp);
    write_if_changed(out.assembly, assembly);
    if (out.index) write_if_changed(*out.index, asset_index_text(packed, inputs));
    return 0;
}

// ---- context ---------------------------------------------------------------------------

struct Permission {
    std::vector<std::string> allow;  // commands
    std::vector<std::string> deny;
    json scope;                    // {"allow": [...], "deny": [...]} or null
    std::vector<std::string> set;  // references, for sets
    bool is_set = false;
};

struct Manifest {
    std::string group;
    std::string text;
    std::map<std::string, Permission> permissions;
};

std::string kebab(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

std::string plugin_of(const std::string& group) {
    return group.starts_with("core:") ? group.substr(5) : group;
}

Manifest read_manifest(const fs::path& path) {
    json data = json::parse(read_file(path));
    Manifest manifest;
    manifest.group = data.at("group").get<std::string>();
    manifest.text = tavrin::to_compact(data);
    const json commands = data.value("commands", json::array());
    for (const auto& command : commands) {
        std::string name = command.get<std::string>();
        manifest.permissions["allow-" + kebab(name)].allow.push_back(name);
        manifest.permissions["deny-" + kebab(name)].deny.push_back(name);
    }
    const json scoped = data.value("scoped", json::object());
    for (const auto& [name, scope] : scoped.items()) {
        Permission permission;
        permission.scope = {{"allow", scope.value("allow", json::array())},
                            {"deny", scope.value("deny", json::array())}};
        for (const auto& command : scope.value("commands", json::array())) {
            permission.allow.push_back(command.get<std::string>());
        }
        manifest.permissions[name] = permission;
    }
    const json sets = data.value("sets", json::object());
    for (const auto& [name, refs] : sets.items()) {
        Permission permission;
        permission.is_set = true;
        for (const auto& ref : refs) permission.set.push_back(ref.get<std::string>());
        manifest.permissions[name] = permission;
    }
    return manifest;
}

std::vector<fs::path> json_files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().extension() == ".json") files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Keyed by group; a group declared by two files is an error.
std::map<std::string, Manifest> read_manifests(const fs::path& folder) {
    std::map<std::string, Manifest> manifests;
    for (const fs::path& file : json_files_in(folder)) {
        Manifest manifest = read_manifest(file);
        std::string group = manifest.group;
        if (!manifests.emplace(group, std::move(manifest)).second) {
            throw std::runtime_error("two manifests for group " + group);
        }
    }
    return manifests;
}

// Appends the scope's allowed and denied values to `into`, which starts empty when null.
void merge_scope(json& into, const json& scope) {
    if (into.is_null()) into = {{"allow", json::array()}, {"deny", json::array()}};
    for (const auto& value : scope.at("allow")) into["allow"].push_back(value);
    for (const auto& value : scope.at("deny")) into["deny"].push_back(value);
}

struct Resolved {
    std::set<std::string> allowed;
    std::set<std::string> denied;
    std::map<std::string, json> global_scopes;  // plugin -> {"allow", "deny"}
};

void resolve(const std::map<std::string, Manifest>& manifests, const std::string& group,
             const std::string& reference, Resolved& out, std::vector<std::string>& stack) {
    std::string target_group = group;
    std::string name = reference;
    if (size_t colon = reference.rfind(':'); colon != std::string::npos) {
        target_group = reference.substr(0, colon);
        name = reference.substr(colon + 1);
    }
    std::string full = target_group + ":" + name;
    if (std::find(stack.begin(), stack.end(), full) != stack.end()) {
        throw std::runtime_error("permission set refers to itself: " + full);
    }
    auto manifest = manifests.find(target_group);
    if (manifest == manifests.end()) throw std::runtime_error("unknown permission group: " + full);
    auto permission = manifest->second.permissions.find(name);
    if (permission == manifest->second.permissions.end()) {
        throw std::runtime_error("unknown permission: " + full);
    }
    const Permission& p = permission->second;
    if (p.is_set) {
        stack.push_back(full);
        for (const std::string& ref : p.set) resolve(manifests, target_group, ref, out, stack);
        stack.pop_back();
        return;
    }
    std::string plugin = plugin_of(target_group);
    for (const std::string& command : p.allow)
        out.allowed.insert("plugin:" + plugin + "|" + command);
    for (const std::string& command : p.deny) out.denied.insert("plugin:" + plugin + "|" + command);
    if (!p.scope.is_null() && p.allow.empty() && p.deny.empty()) {
        merge_scope(out.global_scopes[plugin], p.scope);
    } else if (!p.scope.is_null()) {
        throw std::runtime_error("command-specific scopes are not used by this shell: " + full);
    }
}

struct GrantLine {
    std::string command;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

// What the capabilities grant, with each command's window and webview patterns.
struct AccessList {
    std::vector<GrantLine> allowed;
    std::vector<GrantLine> denied;
    std::map<std::string, json> global_scopes;  // plugin -> {"allow", "deny"}
};

Resolved resolve_capability(const std::map<std::string, Manifest>& manifests,
                            const json& capability) {
    Resolved resolved;
    for (const auto& permission : capability.at("permissions")) {
        std::vector<std::string> stack;
        resolve(manifests, "", permission.get<std::string>(), resolved, stack);
    }
    return resolved;
}

AccessList read_access_list(const fs::path& folder,
                            const std::map<std::string, Manifest>& manifests) {
    AccessList access;
    for (const fs::path& file : json_files_in(folder)) {
        json capability = json::parse(read_file(file));
        Resolved resolved = resolve_capability(manifests, capability);
        auto windows = capability.value("windows", std::vector<std::string>{});
        auto webviews = capability.value("webviews", std::vector<std::string>{});
        for (const auto& command : resolved.allowed)
            access.allowed.push_back({command, windows, webviews});
        for (const auto& command : resolved.denied)
            access.denied.push_back({command, windows, webviews});
        for (const auto& [plugin, scope] : resolved.global_scopes)
            merge_scope(access.global_scopes[plugin], scope);
    }
    return access;
}

struct Icon {
    std::vector<unsigned char> rgba;
    unsigned width = 0;
    unsigned height = 0;
};

Icon read_icon(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        throw std::runtime_error("cannot read icon " + path.string() + ": " + image.message);
    }
    image.format = PNG_FORMAT_RGBA;
    Icon icon;
    icon.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
        throw std::runtime_error("cannot decode icon " + path.string() + ": " + image.message);
    }
    icon.width = image.width;
    icon.height = image.height;
    return icon;
}

std::string optional_number(const json& window, const char* key) {
    return window.contains(key)
               ? "std::optional<double>(" + std::to_string(window[key].get<double>()) + ")"
               : "std::nullopt";
}

std::string optional_text(const json& value) {
    return value.is_string()
               ? "std::optional<std::string_view>(" + sv(value.get<std::string>()) + ")"
               : std::string("std::nullopt");
}

std::string string_view_list(const std::vector<std::string>& items) {
    std::string out = "{";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + sv(items[i]);
    return out + "}";
}

void write_icon_array(std::ostream& cpp, const Icon& icon) {
    cpp << "const uint8_t kWindowIcon[] = {";
    for (size_t i = 0; i < icon.rgba.size(); ++i) {
        cpp << (i % 24 == 0 ? "\n    " : " ") << unsigned(icon.rgba[i]) << ",";
    }
    cpp << "\n};\n";
}

void write_identity(std::ostream& cpp, const json& app) {
    cpp << "    s.product_name = " << sv(app.at("productName").get<std::string>()) << ";\n"
        << "    s.version = " << sv(app.at("version").get<std::string>()) << ";\n"
        << "    s.identifier = " << sv(app.at("identifier").get<std::string>()) << ";\n"
        << "    s.description = " << sv(app.at("description").get<std::string>()) << ";\n"
        << "    s.authors = " << string_view_list(app.at("authors").get<std::vector<std::string>>())
        << ";\n"
        << "    s.package_name = " << sv(app.at("packageName").get<std::string>()) << ";\n";
}

// Flags that app.json leaves out keep the shell's defaults, so only the given ones are written.
void write_window_flags(std::ostream& cpp, const json& window) {
    static const std::pair<const char*, const char*> flags[] = {
        {"create", "create"},
        {"resizable", "resizable"},
        {"maximizable", "maximizable"},
        {"minimizable", "minimizable"},
        {"closable", "closable"},
        {"decorations", "decorations"},
        {"visible", "visible"},
        {"focus", "focus"},
        {"focusable", "focusable"},
        {"shadow", "shadow"},
        {"fullscreen", "fullscreen"},
        {"maximized", "maximized"},
        {"transparent", "transparent"},
        {"alwaysOnTop", "always_on_top"},
        {"alwaysOnBottom", "always_on_bottom"},
        {"visibleOnAllWorkspaces", "visible_on_all_workspaces"}};
    for (const auto& [key, field] : flags) {
        if (window.contains(key)) {
            cpp << "        w." << field << " = " << (window[key].get<bool>() ? "true" : "false")
                << ";\n";
        }
    }
}

void write_window(std::ostream& cpp, const json& window) {
    cpp << "    {\n        WindowConfig w;\n"
        << "        w.label = " << literal(window.value("label", "main")) << ";\n"
        << "        w.url = " << literal(window.value("url", "index.html")) << ";\n"
        << "        w.title = " << literal(window.value("title", "")) << ";\n"
        << "        w.width = " << window.value("width", 800.0) << ";\n"
        << "        w.height = " << window.value("height", 600.0) << ";\n"
        << "        w.min_width = " << optional_number(window, "minWidth") << ";\n"
        << "        w.min_height = " << optional_number(window, "minHeight") << ";\n"
        << "        w.max_width = " << optional_number(window, "maxWidth") << ";\n"
        << "        w.max_height = " << optional_number(window, "maxHeight") << ";\n"
        << "        w.x = " << optional_number(window, "x") << ";\n"
        << "        w.y = " << optional_number(window, "y") << ";\n"
        << "        w.center = " << (window.contains("x") ? "false" : "true") << ";\n";
    write_window_flags(cpp, window);
    cpp << "        s.windows.push_back(w);\n    }\n";
}

// The front end's locations, the packaging icons, the plugins' settings, the content security
// policies and the window icon.
void write_settings(std::ostream& cpp, const json& app, const Icon& icon) {
    const json& build = app.at("build");
    const json& security = app.at("app").value("security", json::object());
    cpp << "    s.frontend_dist = " << sv(build.at("frontendDist").get<std::string>()) << ";\n"
        << "    s.dev_url = " << sv(build.at("devUrl").get<std::string>()) << ";\n"
        << "    s.bundle_icons = "
        << string_view_list(app.at("bundle").at("icon").get<std::vector<std::string>>()) << ";\n"
        << "    s.plugins_json = " << sv(tavrin::to_compact(app.value("plugins", json::object())))
        << ";\n"
        << "    s.csp = " << optional_text(security.value("csp", json())) << ";\n"
        << "    s.dev_csp = " << optional_text(security.value("devCsp", json())) << ";\n"
        << "    s.icon_rgba = std::span<const uint8_t>(kWindowIcon, " << icon.rgba.size() << ");\n"
        << "    s.icon_width = " << icon.width << ";\n"
        << "    s.icon_height = " << icon.height << ";\n";
}

void write_manifests(std::ostream& cpp, const std::map<std::string, Manifest>& manifests) {
    for (const auto& [group, manifest] : manifests) {
        cpp << "    s.manifests.push_back({" << sv(group) << ", " << sv(manifest.text) << "});\n";
    }
}

void write_grants(std::ostream& cpp, const char* field, const std::vector<GrantLine>& lines) {
    for (const GrantLine& line : lines) {
        cpp << "    s." << field << ".push_back({" << sv(line.command) << ", true, "
            << string_view_list(line.windows) << ", " << string_view_list(line.webviews) << "});\n";
    }
}

// The allowed and denied commands, then the global scopes (the opener's URL patterns).
void write_access_list(std::ostream& cpp, const AccessList& access) {
    write_grants(cpp, "allowed_commands", access.allowed);
    write_grants(cpp, "denied_commands", access.denied);
    for (const auto& [plugin, scope] : access.global_scopes) {
        cpp << "    s.global_scopes.push_back({" << sv(plugin) << ", "
            << sv(tavrin::to_compact(scope)) << "});\n";
    }
}

std::string context_source(const json& app, const std::map<std::string, Manifest>& manifests,
                           const AccessList& access, const Icon& icon) {
    std::ostringstream cpp;
    cpp << "// Generated by asset_packer from config/. Do not edit.\n"
        << "#include <cstdint>\n#include <optional>\n#include <string_view>\n\n"
        << "#include \"shell/context_source.hpp\"\n\nnamespace tavrin {\n\nnamespace {\n\n";
    write_icon_array(cpp, icon);
    cpp << "\n}  // namespace\n\nContextSource generated_context_source() {\n"
        << "    ContextSource s;\n";
    write_identity(cpp, app);
    for (const auto& window : app.at("app").at("windows")) write_window(cpp, window);
    write_settings(cpp, app, icon);
    write_manifests(cpp, manifests);
    write_access_list(cpp, access);
    cpp << "    return s;\n}\n\n}  // namespace tavrin\n";
    return cpp.str();
}

int pack_context(const fs::path& config_dir, const fs::path& out_cpp) {
    json app = json::parse(read_file(config_dir / "app.json"));
    std::map<std::string, Manifest> manifests = read_manifests(config_dir / "permissions");
    AccessList access = read_access_list(config_dir / "capabilities", manifests);
    Icon icon = read_icon(config_dir / "icons" / "32x32.png");
    write_if_changed(out_cpp, context_source(app, manifests, access, icon));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() >= 5 && args[0] == "assets") {
            fs::path index = args.size() >= 6 ? fs::path(args[5]) : fs::path();
            return pack_assets(args[1],
                               {args[2], args[3], args[4], args.size() >= 6 ? &index : nullptr});
        }
        if (args.size() == 3 && args[0] == "context") return pack_context(args[1], args[2]);
        std::cerr
            << "usage: asset_packer assets DIST_DIR OUT_CPP OUT_BLOB OUT_ASM [OUT_INDEX_JSON]\n"
               "       asset_packer context CONFIG_DIR OUT_CPP\n";
        return 64;
    } catch (const std::exception& e) {
        std::cerr << "asset_packer: " << e.what() << "\n";
        return 1;
    }
}
