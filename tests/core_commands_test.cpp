/*
 * Runs the settings and log commands through run_invoke in a fresh TempHome and compares their
 * JSON payloads byte for byte. The settings tests cover the default record, its save and reload,
 * argument validation messages, and a broken settings file that failed saves leave untouched. The
 * log tests cover whole-log reads and offset-based tails, including UTF-8 boundaries, oversized
 * offsets and a log that is a directory. A root-only test runs the commands as a user with no home
 * folder at all.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/json.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

// The exact serialization of the default settings, compared as a string, so the key order is part
// of the expectation.
const std::string kDefaultRecord =
    R"({"companions":{"notebooklm":false,"foundry":false,"notion":false,"obsidian":false},)"
    R"("obsidian":{"vaults":[],"prefer_mcpvault":true},"foundry":{"host":"localhost","port":31415,)"
    R"("mode":"local","checklist_acknowledged":false},"notion":{"connected":false},)"
    R"("managed_server_keys":["quorvel-ai"]})";

// Turns text into a quoted, escaped JSON string literal, the form in which error messages appear
// as payloads.
std::string json_string(const std::string& text) { return Json(text).dump(); }

TEST(SelectionCommands, DefaultsSaveAndReload) {
    TempHome home;
    InvokeResult fresh = run_invoke({"get_selections"});
    EXPECT_EQ(fresh.exit_code, 0);
    EXPECT_EQ(fresh.stdout_text, "ok " + kDefaultRecord + "\n");
    // Reading the defaults must not create the app data folder.
    EXPECT_FALSE(fs::exists(home.app_data())) << "loading the defaults writes nothing";

    // The page's key list is replaced by the one the choices imply.
    InvokeResult saved = run_invoke(
        {"save_selections",
         R"({"selections":{"companions":{"obsidian":true,"notion":true},"managed_server_keys":["x"],)"
         R"j("obsidian":{"vaults":[{"path":"~/Vault (2)","name":null},["/v/Vault (2)",null,true]]}}})j"});
    ASSERT_EQ(saved.exit_code, 0) << saved.stdout_text;
    const std::string expected =
        R"({"companions":{"notebooklm":false,"foundry":false,"notion":true,"obsidian":true},)"
        R"j("obsidian":{"vaults":[{"path":"~/Vault (2)"},{"path":"/v/Vault (2)","use_mcpvault":true}],)j"
        R"("prefer_mcpvault":true},"foundry":{"host":"localhost","port":31415,"mode":"local",)"
        R"("checklist_acknowledged":false},"notion":{"connected":false},)"
        R"("managed_server_keys":["quorvel-ai","notion","obsidian-vault--2","obsidian-vault--2-2"]})";
    EXPECT_EQ(saved.payload(), expected);
    EXPECT_EQ(Json::parse(read_file_text(home.app_data() / "tavrin-settings.json")),
              Json::parse(expected));
    EXPECT_EQ(run_invoke({"get_selections"}).payload(), expected);
}

TEST(SelectionCommands, ArgumentAndFileErrors) {
    TempHome home;
    const fs::path file = home.app_data() / "tavrin-settings.json";
    const std::string prefix = "invalid args `selections` for command `save_selections`: ";
    // Each row pairs a bad selections argument with its exact error text. They include a missing
    // key, a missing field, an over-long array, a port past the u16 range (70000 > 65535) and a
    // wrong type.
    const std::pair<const char*, std::string> cases[] = {
        {"{}", prefix + "command save_selections missing required key selections"},
        {R"({"selections":{"managed_server_keys":["x"]}})", prefix + "missing field `companions`"},
        {R"({"selections":[{},{"vaults":[]},{},{},[],1]})",
         prefix + "invalid length 6, expected fewer elements in array"},
        {R"({"selections":{"companions":{},"foundry":{"port":70000}}})",
         prefix + "invalid value: integer `70000`, expected u16"},
        {R"({"selections":"all"})",
         prefix + "invalid type: string \"all\", expected struct TavrinSettings"},
    };
    // A file that breaks the rules stays as it is until a save replaces it.
    const std::string broken = "{\n  \"notion\": {\"connected\": true},\n  \"foundry\": {}\n}\n";
    write_file(file, broken);
    for (const auto& [args, error] : cases) {
        InvokeResult result = run_invoke({"save_selections", args});
        EXPECT_EQ(result.exit_code, 1) << args;
        EXPECT_EQ(result.payload(), json_string(error)) << args;
        EXPECT_EQ(read_file_text(file), broken) << args;
    }
    EXPECT_EQ(run_invoke({"get_selections"}).payload(),
              json_string("Invalid tavrin-settings.json: missing field `companions` at line 4 column 1"));

    // A save with empty companions replaces the broken file, and the reload yields the full
    // defaults: missing sections are filled in.
    EXPECT_EQ(run_invoke({"save_selections", R"({"selections":{"companions":{}}})"}).exit_code, 0);
    EXPECT_EQ(run_invoke({"get_selections"}).payload(), kDefaultRecord);
}

TEST(LogCommands, WholeLogAndTail) {
    TempHome home;
    const fs::path log = home.log_file();
    const std::string empty =
        R"({"content":"","offset":0,"path":)" + json_string(log.string()) + "}";
    // With no log file, both commands answer empty content at offset 0 rather than an error.
    EXPECT_EQ(run_invoke({"get_logs"}).payload(), empty);
    EXPECT_EQ(run_invoke({"get_log_tail", R"({"offset":7})"}).payload(), empty);

    write_file(log, "abc\n\xC3\xA9\n");  // 7 bytes, the fifth starts a two-byte character
    auto tail = [&](const std::string& content, int offset) {
        return R"({"content":)" + json_string(content) + R"(,"offset":)" + std::to_string(offset) +
               R"(,"path":)" + json_string(log.string()) + "}";
    };
    EXPECT_EQ(run_invoke({"get_logs"}).payload(), tail("abc\n\xC3\xA9\n", 7));
    // Offset 4 starts at the two-byte character. Offsets 7 and the u64 maximum give empty content
    // at offset 7, the file size. Offset 5 splits the character, which is reported as invalid
    // UTF-8.
    const std::pair<const char*, std::string> offsets[] = {
        {"0", tail("abc\n\xC3\xA9\n", 7)},
        {"4", tail("\xC3\xA9\n", 7)},
        {"7", tail("", 7)},
        {"18446744073709551615", tail("", 7)},
        {"5", json_string("stream did not contain valid UTF-8")},
    };
    for (const auto& [offset, expected] : offsets) {
        EXPECT_EQ(run_invoke({"get_log_tail", std::string(R"({"offset":)") + offset + "}"}).payload(),
                  expected)
            << offset;
    }

    // With byte 0xFF the whole-log read fails. A tail from offset 4 skips that byte, reads only
    // "\n" and reports offset 5, the file size.
    write_file(log, "ok\n\xFF\n");
    EXPECT_EQ(run_invoke({"get_logs"}).payload(), json_string("stream did not contain valid UTF-8"));
    EXPECT_EQ(run_invoke({"get_log_tail", R"({"offset":4})"}).payload(), tail("\n", 5));
    fs::remove(log);
    // A directory at the log path makes the read fail with the EISDIR text, errno 21.
    fs::create_directory(log);
    EXPECT_EQ(run_invoke({"get_logs"}).payload(), json_string("Is a directory (os error 21)"));
}

TEST(LogCommands, OffsetArgumentErrors) {
    TempHome home;
    const std::string prefix = "invalid args `offset` for command `get_log_tail`: ";
    // Key names are case-sensitive, and any float is rejected even when integral; 1e2 is reported
    // as 100.0.
    const std::pair<const char*, std::string> cases[] = {
        {"{}", prefix + "command get_log_tail missing required key offset"},
        {R"({"Offset":1})", prefix + "command get_log_tail missing required key offset"},
        {R"({"offset":-1})", prefix + "invalid value: integer `-1`, expected u64"},
        {R"({"offset":1.5})", prefix + "invalid type: floating point `1.5`, expected u64"},
        {R"({"offset":5.0})", prefix + "invalid type: floating point `5.0`, expected u64"},
        {R"({"offset":1e2})", prefix + "invalid type: floating point `100.0`, expected u64"},
        {R"({"offset":"5"})", prefix + "invalid type: string \"5\", expected u64"},
        {R"({"offset":null})", prefix + "invalid type: null, expected u64"},
    };
    for (const auto& [args, error] : cases) {
        InvokeResult result = run_invoke({"get_log_tail", args});
        EXPECT_EQ(result.exit_code, 1) << args;
        EXPECT_EQ(result.payload(), json_string(error)) << args;
    }
}

// Without HOME and without an entry in the user database there is no home folder: no log
// and no app data folder. A user id without an entry is the only way to get there.
TEST(CoreCommands, WithoutAHomeFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without an entry";
    // Scans down from a high user id until getpwuid finds no entry for it.
    uid_t nobody = 0x7ffffff0;
    while (getpwuid(nobody) != nullptr) --nobody;
    TempHome home;
    // Runs in the child before the exec: it drops HOME and the supplementary groups and switches
    // to that id. It exits 70 if switching fails and 77 if the binary is not executable by that
    // user.
    auto as_stranger = [nobody] {
        unsetenv("HOME");
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(70);
        if (access(TAVRIN_INVOKE_PATH, X_OK) != 0) _exit(77);
    };
    // The log commands report an unavailable log, while the settings commands fail with "unknown
    // path".
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"get_logs"}, "Log file is unavailable."},
        {{"get_log_tail", R"({"offset":0})"}, "Log file is unavailable."},
        {{"get_selections"}, "unknown path"},
        {{"save_selections", R"({"selections":{"companions":{}}})"}, "unknown path"},
    };
    for (const auto& [args, error] : cases) {
        InvokeResult result = run_invoke(args, as_stranger);
        if (result.exit_code == 77) GTEST_SKIP() << "the build folder is closed to other users";
        EXPECT_EQ(result.exit_code, 1) << args[0] << result.stderr_text;
        EXPECT_EQ(result.payload(), json_string(error)) << args[0];
    }
}

}  // namespace
}  // namespace tavrin::testing
