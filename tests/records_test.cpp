/*
 * Checks the JSON text that to_json_text produces for the command records and how a path that is
 * not valid UTF-8 is handled. Records with named fields become compact objects with keys in field
 * order, while AuthStatus, FoundryDataStatus and FoundryServerInstall become positional arrays,
 * and an empty optional becomes null. A bad path in a strict record fails the whole answer with
 * one message. In LogTail and FoundryDataStatus paths, and in AuthStatus text, bad bytes become
 * U+FFFD instead. respond_record passes such a failure to the Invoke callback as an error answer.
 */
#include <gtest/gtest.h>

#include "commands/records.hpp"
#include "commands/respond.hpp"

namespace tavrin {
namespace {

// The path ends in the byte 0xFF, which never occurs in valid UTF-8, so every record field holding
// it has to be rejected or replaced.
const std::filesystem::path kBadPath("/x/bad\xFF");

// Turns a Result into one string so that successes and failures compare in the same table; a
// failure reads, for example, "error: path contains invalid UTF-8 characters".
std::string shown(const Result<std::string>& text) { return text ? *text : "error: " + text.error(); }

TEST(RecordJson, CompactFormsInFieldOrder) {
    // Positional fields map to node_ready, npx_path, uv_ready, uv_path, notebooklm_ready,
    // notebooklm_mcp_path, nlm_path and details, as the expected text below shows.
    DependencyStatus ready{true, "/n/node", true, "/u/uv", false, std::nullopt, "/t/nlm", {}};
    VerifyReport report{false,
                        {{"node", "Node \"22\"", true, std::nullopt, "Run it", true},
                         {"vault", "Vault", false, "missing", std::nullopt, false}},
                        "/c.json"};
    // Entries without shown come from to_json_text overloads whose result is used as plain text.
    const std::pair<std::string, std::string> cases[] = {
        {shown(to_json_text(DependencyStatus{})),
         R"({"node_ready":false,"npx_path":null,"uv_ready":false,"uv_path":null,)"
         R"("notebooklm_ready":false,"notebooklm_mcp_path":null,"nlm_path":null,"details":[]})"},
        {shown(to_json_text(DependencyInstallResult{ready, {"Step one", "Step two"}})),
         R"({"status":{"node_ready":true,"npx_path":"/n/node","uv_ready":true,"uv_path":"/u/uv",)"
         R"("notebooklm_ready":false,"notebooklm_mcp_path":null,"nlm_path":"/t/nlm","details":[]},)"
         R"("messages":["Step one","Step two"]})"},
        {shown(to_json_text(ConfigWriteResult{"/c.json", std::nullopt, true})),
         R"({"config_path":"/c.json","backup_path":null,"created":true})"},
        {shown(to_json_text(ConfigWriteResult{"/c.json", "/c.json.backup.1", false})),
         R"({"config_path":"/c.json","backup_path":"/c.json.backup.1","created":false})"},
        {shown(to_json_text(report)),
         R"({"all_passed":false,"checks":[{"id":"node","label":"Node \"22\"","passed":true,)"
         R"("detail":null,"fix_hint":"Run it","blocking":true},{"id":"vault","label":"Vault",)"
         R"("passed":false,"detail":"missing","fix_hint":null,"blocking":false}],"config_path":"/c.json"})"},
        {shown(to_json_text(ClaudeDesktopStatus{true, std::nullopt, "https://d"})),
         R"({"installed":true,"config_path":null,"download_url":"https://d"})"},
        {shown(to_json_text(SystemInfo{"macos", false, "/c.json", "https://d"})),
         R"({"platform":"macos","claude_installed":false,"claude_config_path":"/c.json",)"
         R"("claude_download_url":"https://d"})"},
        {to_json_text(std::vector<ObsidianVault>{}), "[]"},
        {to_json_text(std::vector<ObsidianVault>{{"abc", "/v/A", "A", true}}),
         R"([{"id":"abc","path":"/v/A","name":"A","exists":true}])"},
        {to_json_text(LogTail{"line\n", 5, "/l/tavrin.log"}),
         R"({"content":"line\n","offset":5,"path":"/l/tavrin.log"})"},
        {to_json_text(AuthStatus{true, "ok"}), R"([true,"ok"])"},
        {to_json_text(FoundryDataStatus{false, std::nullopt}), "[false,null]"},
        {to_json_text(FoundryServerInstall{"/s/index.js", "1.2.0"}), R"(["/s/index.js","1.2.0"])"},
        // Paths that are not fields of the strict records are shown with U+FFFD.
        {to_json_text(LogTail{"", 0, kBadPath}), "{\"content\":\"\",\"offset\":0,\"path\":\"/x/bad\xEF\xBF\xBD\"}"},
        {to_json_text(FoundryDataStatus{true, kBadPath}), "[true,\"/x/bad\xEF\xBF\xBD\"]"},
        {to_json_text(AuthStatus{false, "out\xC3"}), "[false,\"out\xEF\xBF\xBD\"]"},
    };
    for (const auto& [produced, expected] : cases) EXPECT_EQ(produced, expected);
}

TEST(RecordJson, InvalidUtf8PathFailsTheWholeAnswer) {
    const std::string message = "error: path contains invalid UTF-8 characters";
    // A bad path in any strict record fails the whole answer, not just its field, and the same
    // message comes back for every record type.
    EXPECT_EQ(shown(to_json_text(ConfigWriteResult{"/c.json", kBadPath, false})), message);
    EXPECT_EQ(shown(to_json_text(ClaudeDesktopStatus{true, kBadPath, "u"})), message);
    EXPECT_EQ(shown(to_json_text(SystemInfo{"macos", true, kBadPath, "u"})), message);
    EXPECT_EQ(shown(to_json_text(VerifyReport{true, {}, kBadPath})), message);
    DependencyStatus status;
    status.nlm_path = kBadPath;
    // The bad path sits in the nested status, and the failure still reaches the outer record.
    EXPECT_EQ(shown(to_json_text(DependencyInstallResult{status, {}})), message);
    std::string out = "kept";
    // On failure the serializer returns no value and leaves the output string as it was, so no
    // partial JSON is written into it.
    EXPECT_FALSE(serialize_dependency_status(status, out).has_value());
    EXPECT_EQ(out, "kept");

    std::string answer;
    Invoke call("save_quorvel_config", Json::object(), nullptr,
                [&](bool ok, std::string json) { answer = (ok ? "ok " : "err ") + json; });
    // respond_record reports the failure through the callback with ok false and the message as a
    // JSON string.
    respond_record(call, ConfigWriteResult{kBadPath, std::nullopt, true});
    EXPECT_EQ(answer, "err \"path contains invalid UTF-8 characters\"");
}

}  // namespace
}  // namespace tavrin
