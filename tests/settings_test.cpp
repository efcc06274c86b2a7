/*
 * Tests the settings readers, the settings store, the managed server key rules and home expansion.
 * Each reader case feeds one text both to read_tavrin_settings, which reads file text and reports
 * errors with a line and column, and to tavrin_settings_from_value, which reads an already parsed
 * Json and reports the same message without the position. Results are compared with
 * default_settings() plus the changed fields. Store tests run inside a TempHome with a
 * HeadlessApp, so save_settings and load_settings work only on that home's app data folder. One
 * save test forks a child process to apply a file-size limit.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "commands/respond.hpp"
#include "settings/settings.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

// Both readers over the same text: the file reader sees it as written, the argument
// reader as nlohmann parsed it (sorted keys, the last of repeated keys).
struct ReadCase {
    // The text given to both readers; for the argument reader it is first parsed by Json::parse.
    const char* json;
    const char* file_error;   // "" when the file reader succeeds
    const char* value_error;  // "" when the argument reader succeeds; null: not JSON to nlohmann
};

// Each case pins the exact message. In the file form, the position is where reading stopped: for
// "{}" the missing `companions` is reported at column 2, the closing brace that ends the record.
TEST(SettingsReaders, RulesAndMessages) {
    const ReadCase cases[] = {
        // Required fields, named with the place where the record ends.
        {R"({})", "missing field `companions` at line 1 column 2", "missing field `companions`"},
        {R"({"Companions":{}})", "missing field `companions` at line 1 column 17",
         "missing field `companions`"},
        {R"({"companions":{},"obsidian":{}})", "missing field `vaults` at line 1 column 30",
         "missing field `vaults`"},
        {R"({"companions":{},"obsidian":{"vaults":[{"name":"n"}]}})",
         "missing field `path` at line 1 column 51", "missing field `path`"},
        // Empty arrays where a record with a required field is expected.
        {R"([])", "invalid length 0, expected struct TavrinSettings with 5 elements at line 1 column 2",
         "invalid length 0, expected struct TavrinSettings with 5 elements"},
        {R"([{},[]])", "invalid length 0, expected struct ObsidianSettings with 2 elements at line 1 column 6",
         "invalid length 0, expected struct ObsidianSettings with 2 elements"},
        {R"([{},[[[]]]])",
         "invalid length 0, expected struct ObsidianVaultSelection with 3 elements at line 1 column 8",
         "invalid length 0, expected struct ObsidianVaultSelection with 3 elements"},
        // Wrong types name what was found and what was expected.
        {R"(5)", "invalid type: integer `5`, expected struct TavrinSettings at line 1 column 1",
         "invalid type: integer `5`, expected struct TavrinSettings"},
        {R"({"companions":null})",
         "invalid type: null, expected struct CompanionFlags at line 1 column 18",
         "invalid type: null, expected struct CompanionFlags"},
        {R"({"companions":{"notebooklm":"yes"}})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 33",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"companions":{},"foundry":"x"})",
         "invalid type: string \"x\", expected struct FoundrySettings at line 1 column 30",
         "invalid type: string \"x\", expected struct FoundrySettings"},
        {R"({"companions":{},"notion":[1]})",
         "invalid type: integer `1`, expected a boolean at line 1 column 28",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"companions":{},"foundry":{"host":null}})",
         "invalid type: null, expected a string at line 1 column 39",
         "invalid type: null, expected a string"},
        {R"({"companions":{},"obsidian":{"vaults":["x"]}})",
         "invalid type: string \"x\", expected struct ObsidianVaultSelection at line 1 column 42",
         "invalid type: string \"x\", expected struct ObsidianVaultSelection"},
        {R"({"companions":{},"obsidian":{"vaults":{}}})",
         "invalid type: map, expected a sequence at line 1 column 38",
         "invalid type: map, expected a sequence"},
        {R"({"companions":{},"managed_server_keys":[1]})",
         "invalid type: integer `1`, expected a string at line 1 column 41",
         "invalid type: integer `1`, expected a string"},
        // port: integers 0..65535 only.
        {R"({"companions":{},"foundry":{"port":70000}})",
         "invalid value: integer `70000`, expected u16 at line 1 column 40",
         "invalid value: integer `70000`, expected u16"},
        {R"({"companions":{},"foundry":{"port":-1}})",
         "invalid value: integer `-1`, expected u16 at line 1 column 37",
         "invalid value: integer `-1`, expected u16"},
        {R"({"companions":{},"foundry":{"port":-0}})", "", ""},
        {R"({"companions":{},"foundry":{"port":1.5}})",
         "invalid type: floating point `1.5`, expected u16 at line 1 column 38",
         "invalid type: floating point `1.5`, expected u16"},
        {R"({"companions":{},"foundry":{"port":31415.0}})",
         "invalid type: floating point `31415.0`, expected u16 at line 1 column 42",
         "invalid type: floating point `31415.0`, expected u16"},
        // Repeated fields: only the file can hold them; keys that are not fields may repeat.
        {R"({"companions":{},"companions":{}})", "duplicate field `companions` at line 1 column 29", ""},
        {R"({"x":1,"x":{"deep":[null,{"y":[]}]},"companions":{"z":"any"}})", "", ""},
        // Document order (file) against sorted key order (argument).
        {R"({"notion":{"connected":1},"companions":{"obsidian":2}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 24",
         "invalid type: integer `2`, expected a boolean"},
        // Arrays longer than their record.
        {R"([{},{"vaults":[]},{},{},[],1])", "trailing characters at line 1 column 28",
         "invalid length 6, expected fewer elements in array"},
        {R"([{},{"vaults":[["/v",null,null,1]]}])", "trailing characters at line 1 column 32",
         "invalid length 4, expected fewer elements in array"},
        // What only the file text can hold.
        {R"([{},])", "trailing comma at line 1 column 5", nullptr},
        {R"({"companions":{}} x)", "trailing characters at line 1 column 19", nullptr},
        {"", "EOF while parsing a value at line 1 column 0", nullptr},
        {R"({"companions":{})", "EOF while parsing an object at line 1 column 16", nullptr},
        {R"({"companions" {}})", "expected `:` at line 1 column 15", nullptr},
        {"{\n  \"companions\": {\n    \"notion\": 3\n  }\n}",
         "invalid type: integer `3`, expected a boolean at line 3 column 15",
         "invalid type: integer `3`, expected a boolean"},
    };
    // Every case runs through the file reader; only text that Json::parse accepts also runs
    // through the argument reader.
    for (const ReadCase& c : cases) {
        auto from_file = read_tavrin_settings(c.json);
        // An empty expected message means the read must succeed; error() is streamed only to
        // explain a failure.
        if (*c.file_error == '\0') {
            EXPECT_TRUE(from_file.has_value()) << c.json << ": " << from_file.error();
        } else {
            // If the reader succeeds where it should fail, "<read>" is compared instead of calling
            // error() on a value, so the failure shows the unexpected success.
            EXPECT_EQ(from_file.has_value() ? "<read>" : from_file.error(), c.file_error) << c.json;
        }
        // A null value_error marks text that Json::parse would reject, such as trailing commas or
        // truncated input, so the argument reader is skipped for it.
        if (c.value_error == nullptr) continue;
        // The parsed value already has sorted keys and no repeats, which is why duplicate fields
        // pass here and why the first reported error can differ from the file reader's.
        auto from_value = tavrin_settings_from_value(Json::parse(c.json));
        if (*c.value_error == '\0') {
            EXPECT_TRUE(from_value.has_value()) << c.json << ": " << from_value.error();
        } else {
            EXPECT_EQ(from_value.has_value() ? "<read>" : from_value.error(), c.value_error) << c.json;
        }
    }
}

// Both readers must give the same record from the object form and the array form. Missing fields
// take their defaults, and null optionals read as absent.
TEST(SettingsReaders, DefaultsNullsAndArrayForms) {
    TavrinSettings notebooklm_only = default_settings();
    notebooklm_only.companions.notebooklm = true;
    TavrinSettings port_zero = default_settings();
    port_zero.foundry.port = 0;
    TavrinSettings one_vault = default_settings();
    // A vault with only a path; name and use_mcpvault are absent, as the array ["/v"] and the
    // object with null members both give.
    one_vault.obsidian.vaults = {{"/v", std::nullopt, std::nullopt}};
    TavrinSettings full = default_settings();
    // The order is notebooklm, foundry, notion, obsidian, which is the record order the saved file
    // shows.
    full.companions = {true, false, true, false};
    full.obsidian = {{{"~/N", "Notes", false}}, false};
    // The order is host, port, mode, checklist_acknowledged, version.
    full.foundry = {"10.0.0.2", 0, "remote", true, "v1"};
    full.notion.connected = true;
    full.managed_server_keys = {"a", "b"};

    // In the array form, elements map to fields by position, and a shorter array leaves the later
    // fields at their defaults. For example, [{"notebooklm":true}] sets only companions. The
    // object form accepts keys in any order.
    const std::pair<const char*, TavrinSettings> cases[] = {
        {R"({"companions":{}})", default_settings()},
        {R"(  {"companions":[]} )", default_settings()},
        {R"([{"notebooklm":true}])", notebooklm_only},
        {R"({"companions":{},"obsidian":{"vaults":[]}})", default_settings()},
        {R"({"companions":{},"foundry":{"port":0,"version":null}})", port_zero},
        {R"({"companions":{},"obsidian":{"vaults":[["/v"]]}})", one_vault},
        {R"({"companions":{},"obsidian":{"vaults":[{"path":"/v","name":null,"use_mcpvault":null}]}})",
         one_vault},
        {R"([[true,false,true],[[["~/N","Notes",false]],false],["10.0.0.2",0,"remote",true,"v1"],
            [true],["a","b"]])",
         full},
        {R"({"managed_server_keys":["a","b"],"notion":{"connected":true},
            "foundry":{"mode":"remote","checklist_acknowledged":true,"host":"10.0.0.2","port":0,
                       "version":"v1"},
            "obsidian":{"prefer_mcpvault":false,"vaults":[{"use_mcpvault":false,"name":"Notes","path":"~/N"}]},
            "companions":{"notion":true,"notebooklm":true}})",
         full},
    };
    for (const auto& [json, expected] : cases) {
        auto from_file = read_tavrin_settings(json);
        // ASSERT stops the case so that *from_file is never dereferenced after a failed read.
        ASSERT_TRUE(from_file.has_value()) << json << ": " << from_file.error();
        EXPECT_EQ(*from_file, expected) << json;
        auto from_value = tavrin_settings_from_value(Json::parse(json));
        ASSERT_TRUE(from_value.has_value()) << json << ": " << from_value.error();
        EXPECT_EQ(*from_value, expected) << json;
    }
}

// The per-record readers and field lookups follow the same rules as the whole-settings readers.
TEST(SettingsReaders, PerRecordReaders) {
    EXPECT_EQ(read_companion_flags("[]").value(), CompanionFlags{});
    EXPECT_EQ(read_foundry_settings(R"({"port":8})").value().port, 8);
    EXPECT_EQ(read_notion_settings("{\"connected\":true}").value().connected, true);
    // "[[]]" gives an empty vault list; prefer_mcpvault, which is left out, keeps its default of
    // true.
    EXPECT_EQ(read_obsidian_settings("[[]]").value().prefer_mcpvault, true);
    EXPECT_EQ(read_obsidian_vault_selection("{}").error(), "missing field `path` at line 1 column 2");
    EXPECT_EQ(obsidian_vault_selection_from_value(Json::array()).error(),
              "invalid length 0, expected struct ObsidianVaultSelection with 3 elements");
    // Field indexes are positions in record order: managed_server_keys is the fifth field, so its
    // index is 4.
    EXPECT_EQ(settings_field_index("managed_server_keys"), 4u);
    // Field names match case-sensitively, as with "Companions" being treated as an unknown key in
    // the reader cases.
    EXPECT_EQ(foundry_settings_field_index("Port"), std::nullopt);
}

// The exact file form: two-space indent, record order, absent optionals left out,
// "[]" for an empty list, one trailing newline.
TEST(SettingsStore, PrettyFileFormAndRoundTrip) {
    // TempHome provides a temporary home whose app_data() folder is where save_settings places
    // tavrin-settings.json.
    TempHome home;
    HeadlessApp app;
    ASSERT_TRUE(save_settings(app, default_settings()).has_value());
    const fs::path file = home.app_data() / "tavrin-settings.json";
    EXPECT_EQ(read_file_text(file), R"({
  "companions": {
    "notebooklm": false,
    "foundry": false,
    "notion": false,
    "obsidian": false
  },
  "obsidian": {
    "vaults": [],
    "prefer_mcpvault": true
  },
  "foundry": {
    "host": "localhost",
    "port": 31415,
    "mode": "local",
    "checklist_acknowledged": false
  },
  "notion": {
    "connected": false
  },
  "managed_server_keys": [
    "quorvel-ai"
  ]
}
)");
    // Loading the text just written must give back the same record.
    EXPECT_EQ(load_settings(app).value(), default_settings());

    TavrinSettings chosen = default_settings();
    // The second vault has neither name nor use_mcpvault, so only its path is written. In the
    // name, quotes and the tab are escaped, while the multi-byte characters are written unchanged.
    chosen.obsidian.vaults = {{"~/Notes", "Notes \"main\"\t\xC3\xA9", true}, {"/v", {}, {}}};
    chosen.foundry.version = "v1.2";
    ASSERT_TRUE(save_settings(app, chosen).has_value());
    const std::string text = read_file_text(file);
    EXPECT_NE(text.find(R"(    "vaults": [
      {
        "path": "~/Notes",
        "name": "Notes \"main\"\t)" "\xC3\xA9" R"(",
        "use_mcpvault": true
      },
      {
        "path": "/v"
      }
    ],)"),
              std::string::npos)
        << text;
    // version is absent by default and, once set, follows checklist_acknowledged as the last
    // member of foundry.
    EXPECT_NE(text.find("    \"checklist_acknowledged\": false,\n    \"version\": \"v1.2\"\n  },"),
              std::string::npos)
        << text;
    EXPECT_EQ(load_settings(app).value(), chosen);

    // The compact answer has the same members and omissions.
    std::string answer;
    // The callback records whether respond_settings answered with success or failure, together
    // with the JSON it sent.
    Invoke call("get_selections", Json::object(), nullptr,
                [&](bool ok, std::string json) { answer = (ok ? "ok " : "err ") + json; });
    respond_settings(call, default_settings());
    // The compact form has no spaces or newlines but keeps the same member order as the file.
    EXPECT_EQ(answer,
              R"(ok {"companions":{"notebooklm":false,"foundry":false,"notion":false,"obsidian":false},)"
              R"("obsidian":{"vaults":[],"prefer_mcpvault":true},"foundry":{"host":"localhost",)"
              R"("port":31415,"mode":"local","checklist_acknowledged":false},"notion":{"connected":false},)"
              R"("managed_server_keys":["quorvel-ai"]})");
}

// Covers what load_settings does with a missing file, bad content and a folder at the file's name.
TEST(SettingsStore, LoadFailures) {
    TempHome home;
    HeadlessApp app;
    const fs::path file = home.app_data() / "tavrin-settings.json";

    // With no settings file, the load gives the defaults.
    EXPECT_EQ(load_settings(app).value(), default_settings());
    EXPECT_FALSE(fs::exists(home.app_data())) << "a load must write nothing";

    // Parse errors carry the "Invalid tavrin-settings.json: " prefix and file positions. Blank
    // lines after the record are accepted. A NUL byte right after the 17-character record is
    // reported as trailing characters at column 18. A leading byte-order mark is not skipped, so
    // column 1 fails. A UTF-8 error has no prefix.
    const std::pair<std::string, std::string> cases[] = {
        {"{\n  \"notion\": {}\n}\n", "Invalid tavrin-settings.json: missing field `companions` at line 3 column 1"},
        {"{\"companions\":{}}\n\n", ""},
        {"{\"companions\":{\"notion\":\"\xFF\"}}", "stream did not contain valid UTF-8"},
        {std::string("{\"companions\":{}}") + '\0' + "x",
         "Invalid tavrin-settings.json: trailing characters at line 1 column 18"},
        {"\xEF\xBB\xBF{\"companions\":{}}",
         "Invalid tavrin-settings.json: expected value at line 1 column 1"},
    };
    for (const auto& [content, expected] : cases) {
        // Each case overwrites the same file before loading it.
        write_file(file, content);
        auto loaded = load_settings(app);
        EXPECT_EQ(loaded.has_value() ? "" : loaded.error(), expected) << content;
        // A failed load never rewrites or removes the file.
        EXPECT_EQ(read_file_text(file), content) << "a failed load leaves the file";
    }

    fs::remove(file);
    // A folder at the file's name makes the load fail with the operating-system error text.
    fs::create_directories(file);
    EXPECT_EQ(load_settings(app).error(), "Is a directory (os error 21)");
}

TEST(SettingsStore, SaveFailures) {
    TempHome home;
    HeadlessApp app;
    // A file where the app data folder must go.
    write_file(home.app_data(), "not a folder");
    // The app data folder cannot be created because a file holds its name, so the save reports the
    // OS error.
    auto blocked = save_settings(app, default_settings());
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
    // Removing the blocking file lets the later saves create the folder.
    fs::remove(home.app_data());

    // A write that runs out of room (a file-size limit root cannot pass) leaves the old
    // file whole. The child process keeps the limit away from the rest of the tests.
    TavrinSettings old_settings = default_settings();
    old_settings.companions.notion = true;
    ASSERT_TRUE(save_settings(app, old_settings).has_value());
    const fs::path file = home.app_data() / "tavrin-settings.json";
    const std::string old_text = read_file_text(file);
    TavrinSettings bigger = default_settings();
    // Fifty long vault entries make the new text longer than the old file, so writing it passes
    // the limit, which is set to the old file's size.
    bigger.obsidian.vaults.assign(50, {"/a/long/vault/path/for/the/limit", "name", true});

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // Setting both the soft and hard limits to the old file's size means the old content would
        // still fit, but the bigger text cannot.
        rlimit limit{static_cast<rlim_t>(old_text.size()), static_cast<rlim_t>(old_text.size())};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto saved = save_settings(app, bigger);
        // _exit ends the child without running the test framework's teardown. Exit code 0 means
        // the save failed with the expected error.
        _exit(!saved.has_value() && saved.error() == "File too large (os error 27)" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The old file must be byte for byte unchanged after the failed save.
    EXPECT_EQ(read_file_text(file), old_text);
    size_t entries = 0;
    // Only the settings file may remain in the app data folder.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.app_data())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

// Each key is "obsidian-" plus the last path component. Either slash counts as a separator and a
// trailing one is ignored. The name is lower-cased, every character other than an ASCII letter or
// digit becomes '-', and trailing dashes are dropped; a path with no component gives "vault".
TEST(ManagedKeys, VaultKeyRule) {
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> keys;
    };
    // A taken key gets the lowest free suffix. Take /a/x, /c/x-3, /b/x, /d/x, /e/x. The first two
    // give x and x-3. /b/x finds x taken and gets x-2. /d/x finds x, x-2 and x-3 taken and gets
    // x-4; /e/x then gets x-5.
    const Case cases[] = {
        {{"/Users/me/My Vault", "C:\\Users\\me\\My Vault\\", "~/Documents/Notes"},
         {"obsidian-my-vault", "obsidian-my-vault-2", "obsidian-notes"}},
        {{"/v/Vault (2)"}, {"obsidian-vault--2"}},
        {{"/v/\xE6\x97\xA5\xE6\x9C\xAC", "/w/()"}, {"obsidian-", "obsidian--2"}},
        {{"", "///"}, {"obsidian-vault", "obsidian-vault-2"}},
        // Full lower-case mapping: U+0130 becomes "i" and a combining dot.
        {{"/v/\xC4\xB0stanbul", "/v/Stra\xC3\x9F" "e", "/v/MiXeD_Case-9"},
         {"obsidian-i-stanbul", "obsidian-stra-e", "obsidian-mixed-case-9"}},
        {{"/a/x", "/b/x", "/c/x-2", "/d/X"}, {"obsidian-x", "obsidian-x-2", "obsidian-x-2-2", "obsidian-x-3"}},
        // A folder literally named like a later suffix takes that number away.
        {{"/c/x-2", "/a/x", "/b/x"}, {"obsidian-x-2", "obsidian-x", "obsidian-x-3"}},
        {{"/a/x", "/c/x-3", "/b/x", "/d/x", "/e/x"},
         {"obsidian-x", "obsidian-x-3", "obsidian-x-2", "obsidian-x-4", "obsidian-x-5"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> made;
        // Each key is made against the keys already made, so the order of the paths decides which
        // path gets which suffix.
        for (const std::string& path : c.paths) made.push_back(vault_server_key(path, made));
        EXPECT_EQ(made, c.keys) << c.paths.front();
        std::vector<ObsidianVaultSelection> vaults;
        for (const std::string& path : c.paths) vaults.push_back({.path = path});
        // vault_server_keys over the selections must give the same list as the step-by-step calls.
        EXPECT_EQ(vault_server_keys(vaults), c.keys) << c.paths.front();
    }
}

// The keys implied by the settings are the first default key, then notebooklm, notion and foundry
// keys in that order when on. Obsidian adds one key per vault only when it is on.
TEST(ManagedKeys, ImpliedBySelection) {
    TavrinSettings settings = default_settings();
    // Obsidian is off here, so the vault /v/A adds no key.
    settings.companions = {true, true, true, false};
    settings.obsidian.vaults = {{"/v/A", {}, {}}};
    EXPECT_EQ(managed_keys_for(settings),
              (std::vector<std::string>{"quorvel-ai", "notebooklm-mcp", "notion", "foundry-mcp"}));
    settings.companions = {false, false, false, true};
    settings.obsidian.vaults.push_back({"/w/a", {}, {}});
    settings.managed_server_keys = {"x"};
    // refresh_managed_keys replaces the stored list, so "x" is gone. /v/A and /w/a both lower-case
    // to "a", so the second gets the -2 suffix.
    refresh_managed_keys(settings);
    EXPECT_EQ(settings.managed_server_keys,
              (std::vector<std::string>{"quorvel-ai", "obsidian-a", "obsidian-a-2"}));
    // With the default settings, the implied keys equal the default list.
    EXPECT_EQ(managed_keys_for(default_settings()), default_managed_server_keys());
}

TEST(Paths, ExpandHome) {
    TempHome home;
    const std::string h = home.path().string();
    // Only "~" alone or followed by '/' expands. A rest that starts with a slash replaces the
    // home, as in "~//etc/x". "~bob/x" is left as written. A byte that is not valid UTF-8 does not
    // come back unchanged.
    const std::pair<const char*, std::string> cases[] = {
        {"~", h},
        {"~/Documents", h + "/Documents"},
        {"~/", h + "/"},
        {"~//etc/x", "/etc/x"},
        {"~bob/x", "~bob/x"},
        {"/abs/~/x", "/abs/~/x"},
        {"~/bad\xFF", h + "/bad\xEF\xBF\xBD"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(expand_home(path), expected) << path;

    // An empty HOME falls back to the user database (read only, nothing is written).
    setenv("HOME", "", 1);
    // With HOME empty, the expected home comes from the user database for the current uid.
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(expand_home("~"), user->pw_dir);
    HeadlessApp app;
    // The app data folder is built from that same home.
    EXPECT_EQ(app_data_dir(app).value(),
              fs::path(user->pw_dir) / "Library/Application Support/ai.quorvelhq.tavrin");
}

}  // namespace
}  // namespace tavrin::testing
