/*
 * Writes the command result records as compact JSON, with keys in the order they are added. Two
 * kinds of field are treated differently. Configuration and tool paths go through `strict_path`,
 * and a bad one fails the whole record. All other text, including the log tail's path and the
 * Foundry paths, goes through `lossy_utf8` or `path_text` and never fails. `Members` gathers an
 * object's fields and remembers the first failure. `compact` turns the finished object into text
 * or passes its error on. Records with two members are written as two-element arrays.
 */
#include "commands/records.hpp"

#include "support/json.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace {

// A path field that must be valid UTF-8.
Result<OrderedJson> strict_path(const std::optional<std::filesystem::path>& path) {
    // An absent path is written as null and cannot fail; only a present path can fail.
    if (!path) return OrderedJson(nullptr);
    auto text = path_json_text(path->native());
    if (!text) return fail(text.error());
    return OrderedJson(std::move(*text));
}

// Any other text: invalid UTF-8 becomes U+FFFD.
OrderedJson text(std::string_view value) { return OrderedJson(lossy_utf8(value)); }

OrderedJson optional_text(const std::optional<std::string>& value) {
    return value ? text(*value) : OrderedJson(nullptr);
}

OrderedJson lossy_path(const std::optional<std::filesystem::path>& path) {
    return path ? OrderedJson(path_text(*path)) : OrderedJson(nullptr);
}

// Builds an object from members whose values may fail; the first failure wins.
class Members {
public:
    Members& add(const char* key, OrderedJson value) {
        object_[key] = std::move(value);
        return *this;
    }
    /// A path member that must be valid UTF-8.
    Members& path(const char* key, const std::optional<std::filesystem::path>& value) {
        return checked(key, strict_path(value));
    }
    Members& checked(const char* key, Result<OrderedJson> value) {
        // A failed member is left out, and later members are still added. `done` then discards the
        // whole object, so the first error decides the result.
        if (!value && !error_) error_ = value.error();
        if (value) object_[key] = std::move(*value);
        return *this;
    }
    // For example, a `DependencyStatus` whose `uv_path` is not valid UTF-8 yields that path's
    // error, even though `node_ready`, `npx_path` and the rest were added.
    Result<OrderedJson> done() {
        if (error_) return fail(*error_);
        return std::move(object_);
    }

private:
    // Starts as an empty object, so a builder with no members yields `{}`.
    OrderedJson object_ = OrderedJson::object();
    std::optional<std::string> error_;
};

// Never fails, because every text goes through `lossy_utf8`; an absent `detail` or `fix_hint` is
// written as null.
OrderedJson check_json(const VerifyCheck& check) {
    return OrderedJson{{"id", text(check.id)},
                       {"label", text(check.label)},
                       {"passed", check.passed},
                       {"detail", optional_text(check.detail)},
                       {"fix_hint", optional_text(check.fix_hint)},
                       {"blocking", check.blocking}};
}

// The vault path is a plain string, not a filesystem path, so it is written lossily and cannot
// fail.
OrderedJson vault_json(const ObsidianVault& vault) {
    return OrderedJson{{"id", text(vault.id)},
                       {"path", text(vault.path)},
                       {"name", text(vault.name)},
                       {"exists", vault.exists}};
}

// Key order follows the chain, so "details" comes last. Only the four tool paths can fail.
Result<OrderedJson> dependency_json(const DependencyStatus& status) {
    OrderedJson details = OrderedJson::array();
    for (const std::string& detail : status.details) details.push_back(text(detail));
    return Members()
        .add("node_ready", status.node_ready)
        .path("npx_path", status.npx_path)
        .add("uv_ready", status.uv_ready)
        .path("uv_path", status.uv_path)
        .add("notebooklm_ready", status.notebooklm_ready)
        .path("notebooklm_mcp_path", status.notebooklm_mcp_path)
        .path("nlm_path", status.nlm_path)
        .add("details", std::move(details))
        .done();
}

// Passes an error through unchanged; a value becomes its compact text.
Result<std::string> compact(Result<OrderedJson> value) {
    if (!value) return fail(value.error());
    return to_compact(*value);
}

}  // namespace

// Never fails: the content is made valid UTF-8 and the path goes through `lossy_path`. `offset` is
// written as a JSON number.
std::string to_json_text(const LogTail& tail) {
    return to_compact(OrderedJson{
        {"content", text(tail.content)}, {"offset", tail.offset}, {"path", lossy_path(tail.path)}});
}

Result<std::string> to_json_text(const ClaudeDesktopStatus& status) {
    return compact(Members()
                       .add("installed", status.installed)
                       .path("config_path", status.config_path)
                       .add("download_url", text(status.download_url))
                       .done());
}

Result<std::string> to_json_text(const SystemInfo& info) {
    return compact(Members()
                       .add("platform", text(info.platform))
                       .add("claude_installed", info.claude_installed)
                       .path("claude_config_path", info.claude_config_path)
                       .add("claude_download_url", text(info.claude_download_url))
                       .done());
}

std::string to_json_text(const ObsidianVault& vault) { return to_compact(vault_json(vault)); }

std::string to_json_text(const std::vector<ObsidianVault>& vaults) {
    OrderedJson list = OrderedJson::array();
    for (const ObsidianVault& vault : vaults) list.push_back(vault_json(vault));
    return to_compact(list);
}

std::string to_json_text(const VerifyCheck& check) { return to_compact(check_json(check)); }

Result<std::string> to_json_text(const VerifyReport& report) {
    OrderedJson checks = OrderedJson::array();
    for (const VerifyCheck& check : report.checks) checks.push_back(check_json(check));
    return compact(Members()
                       .add("all_passed", report.all_passed)
                       .add("checks", std::move(checks))
                       .path("config_path", report.config_path)
                       .done());
}

Result<std::string> to_json_text(const DependencyStatus& status) {
    return compact(dependency_json(status));
}

Result<std::string> to_json_text(const DependencyInstallResult& result) {
    OrderedJson messages = OrderedJson::array();
    for (const std::string& message : result.messages) messages.push_back(text(message));
    // The nested status is added through `checked`, so a bad tool path in it fails the whole
    // install result with that path's error. The messages never fail.
    return compact(Members()
                       .checked("status", dependency_json(result.status))
                       .add("messages", std::move(messages))
                       .done());
}

Result<std::string> to_json_text(const ConfigWriteResult& result) {
    return compact(Members()
                       .path("config_path", result.config_path)
                       .path("backup_path", result.backup_path)
                       .add("created", result.created)
                       .done());
}

// Written as a two-element array, for example `[true,"<message>"]`, not as an object.
std::string to_json_text(const AuthStatus& status) {
    return to_compact(OrderedJson::array({status.connected, text(status.message)}));
}

std::string to_json_text(const FoundryDataStatus& status) {
    return to_compact(OrderedJson::array({status.found, lossy_path(status.folder)}));
}

// The script path goes through `path_text`, so this record is never rejected for an invalid path.
std::string to_json_text(const FoundryServerInstall& install) {
    return to_compact(OrderedJson::array({path_text(install.script), text(install.version)}));
}

// The whole text is built before anything is appended, so on failure `out` is not touched.
Result<void> serialize_dependency_status(const DependencyStatus& status, std::string& out) {
    auto json = to_json_text(status);
    if (!json) return fail(json.error());
    out += *json;
    return {};
}

}  // namespace tavrin
