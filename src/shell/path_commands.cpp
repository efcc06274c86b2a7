/*
 * Runs the plugin:path commands and resolves named base folders for the app identifier.
 * run_path_command dispatches on the name. join and resolve read a "paths" list of strings.
 * resolve_directory maps a folder name through base_directory. Every other name reads one "path"
 * text and applies lexical std::filesystem operations to it. Path results pass through normal, and
 * argument failures use the plugin_args texts.
 */
#include "shell/path_commands.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "shell/plugin_args.hpp"
#include "support/home.hpp"
#include "support/locations.hpp"

namespace tavrin {

namespace {

namespace fs = std::filesystem;

Result<std::vector<std::string>> list_arg(std::string_view command, const nlohmann::json& args,
                                          std::string_view key) {
    auto found = plugin_arg(args, "path", command, key);
    if (!found) return fail(found.error());
    // found holds a pointer into args, hence the double dereference. A non-array value, or any
    // non-string element, fails with the invalid-args text.
    if (!(*found)->is_array()) return fail(plugin_arg_type_error("path", command, key, **found, "a sequence"));
    std::vector<std::string> items;
    for (const auto& item : **found) {
        if (!item.is_string()) return fail(plugin_arg_type_error("path", command, key, item, "a string"));
        items.push_back(item.get<std::string>());
    }
    return items;
}

// Lexical normal form without a trailing separator ("" becomes ".").
std::string normal(const fs::path& path) {
    // For example, "a/./b/../c/" normalizes to "a/c/" and the loop strips it to "a/c". The size
    // check keeps "/" as "/".
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "." : text;
}

}  // namespace

Result<std::string> base_directory(std::string_view name, std::string_view identifier) {
    auto home = home_dir();
    // A missing home folder and an unknown name fail with the same text, so callers cannot tell
    // the two apart.
    if (!home) return fail("unknown path");
    const fs::path support = application_support_dir(*home);
    const fs::path caches = caches_dir(*home);
    fs::path folder;
    if (name == "home") folder = *home;
    else if (name == "appData" || name == "appLocalData" || name == "appConfig") folder = support / identifier;
    else if (name == "appCache") folder = caches / identifier;
    else if (name == "appLog") folder = logs_dir(*home) / identifier;
    else if (name == "data" || name == "localData" || name == "config") folder = support;
    else if (name == "cache") folder = caches;
    else if (name == "temp") folder = fs::temp_directory_path();
    else if (name == "desktop") folder = *home / "Desktop";
    else if (name == "document") folder = *home / "Documents";
    else if (name == "download") folder = *home / "Downloads";
    else return fail("unknown path");
    return folder.string();
}

Result<nlohmann::json> run_path_command(std::string_view name, const nlohmann::json& args,
                                        std::string_view identifier) {
    if (name == "join" || name == "resolve") {
        auto paths = list_arg(name, args, "paths");
        if (!paths) return fail(paths.error());
        // /= lets an absolute part replace what came before it, so join ["a", "/b", "c"] gives
        // "/b/c". resolve starts from the process's current directory.
        fs::path joined = name == "resolve" ? fs::current_path() : fs::path();
        for (const std::string& part : *paths) joined /= part;
        return normal(joined);
    }
    if (name == "resolve_directory") {
        auto directory = plugin_text_arg(args, "path", name, "directory");
        if (!directory) return fail(directory.error());
        auto base = base_directory(*directory, identifier);
        if (!base) return fail(base.error());
        fs::path folder = *base;
        // The optional "path" is appended only when it is a string; a missing or non-string value
        // is ignored without error.
        if (args.contains("path") && args["path"].is_string()) folder /= args["path"].get<std::string>();
        return normal(folder);
    }
    // Every remaining name, unknown ones included, needs "path" first. An unknown command without
    // it therefore fails with the missing-key text, not "not found".
    auto path_text = plugin_text_arg(args, "path", name, "path");
    if (!path_text) return fail(path_text.error());
    fs::path path = *path_text;
    if (name == "normalize") return normal(path);
    if (name == "is_absolute") return path.is_absolute();
    // Trimming matters: fs::path("a/b/").parent_path() is "a/b", while "a/b" gives "a".
    fs::path trimmed = fs::path(normal(path));
    if (name == "dirname") {
        // "file" has no parent and "/" equals its own root, so both fail.
        if (!trimmed.has_parent_path() || trimmed == trimmed.root_path()) {
            return fail("Could not get parent of path");
        }
        return trimmed.parent_path().string();
    }
    if (name == "basename") {
        std::string base = trimmed.filename().string();
        if (base.empty() || base == "." || base == ".." || base == "/") {
            return fail("Could not get file name of path");
        }
        if (args.contains("ext") && args["ext"].is_string()) {
            std::string ext = args["ext"].get<std::string>();
            // The suffix is cut only when the name is longer than it. "a.txt" with ext ".txt"
            // gives "a", while ext "a.txt" leaves "a.txt" whole.
            if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) {
                base.resize(base.size() - ext.size());
            }
        }
        return base;
    }
    if (name == "extname") {
        std::string ext = trimmed.extension().string();
        // extension() keeps the dot, so "archive.tar.gz" gives "gz". ".bashrc" has no extension
        // and fails, as does a name ending in ".".
        if (ext.size() <= 1) return fail("Could not get extension of path");
        return ext.substr(1);
    }
    return fail(fmt::format("Command plugin:path|{} not found", name));
}

}  // namespace tavrin
