/*
 * Tests vault detection from the application's vault list file inside a temporary home. Unusable
 * or malformed lists yield an empty result rather than an error. Usable entries become an id, an
 * expanded path, a name and an existence flag, sorted by lower-cased name. A name fallback takes
 * the last ordinary component of the path. The second namespace block runs the same detection
 * through the command entry point and checks its JSON reply and the empty log.
 */
#include <gtest/gtest.h>

#include "commands/vaults.hpp"
#include "support/locations.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

// Writes raw text at the path the detector reads under this home, so malformed JSON can be tested
// as well.
void write_vault_list(const TempHome& home, const std::string& text) {
    write_file(obsidian_vault_list_path(home.path()), text);
}

// Collects ids in result order, for comparing whole sortings at once.
std::vector<std::string> ids_of(const std::vector<ObsidianVault>& vaults) {
    std::vector<std::string> ids;
    for (const auto& vault : vaults) ids.push_back(vault.id);
    return ids;
}

// A missing file, an empty list or object, a top-level array, a missing "vaults" key, trailing
// text after the JSON, an invalid byte inside a path, empty text and non-JSON all give an empty
// result.
TEST(DetectObsidianVaults, UnusableListsGiveNothing) {
    TempHome home;
    EXPECT_TRUE(detect_obsidian_vaults().empty()) << "no file";
    for (const std::string text : {R"({"vaults":[]})", R"({"vaults":{}})", R"([{"vaults":{}}])",
                                   R"({"other":{}})", R"({"vaults":{"a":{"path":"/x"}}} x)",
                                   "{\"vaults\":{\"a\":{\"path\":\"/x\xff\"}}}", "", "not json"}) {
        write_vault_list(home, text);
        EXPECT_TRUE(detect_obsidian_vaults().empty()) << text;
    }
}

// Only five of the nine keys survive: entries without a string path (d4, e5, f6) are dropped,
// while an empty path (g7) is kept and named "Vault". A leading ~ expands to the home directory. A
// name that is not a string falls back to the path and ignores the title, a title is used when
// there is no name key, and a repeated key keeps its last value.
TEST(DetectObsidianVaults, ReadsEntriesNamesAndExistence) {
    TempHome home;
    fs::create_directories(home.path() / "Notes");
    write_vault_list(home, R"({"vaults":{
        "a1": {"path": "~/Notes", "ts": 1, "open": true},
        "b2": {"path": "/nowhere/Gone/", "name": 5, "title": "Ignored"},
        "c3": {"path": "/nowhere/y", "title": "Titled"},
        "d4": {"nopath": "/x"},
        "e5": {"path": 3},
        "f6": "just text",
        "g7": {"path": ""},
        "h8": {"path": "/nowhere/h", "name": "Named", "title": "T"},
        "h8": {"path": "/nowhere/h2", "name": "Repeated"}
    }})");
    auto vaults = detect_obsidian_vaults();
    ASSERT_EQ(vaults.size(), 5u);
    // On a missing id, records a failure and returns a default vault, so the later expectations
    // fail instead of crashing.
    auto find = [&](const std::string& id) {
        for (const auto& vault : vaults) if (vault.id == id) return vault;
        ADD_FAILURE() << "missing " << id;
        return ObsidianVault{};
    };
    ObsidianVault notes = find("a1");
    EXPECT_EQ(notes.path, (home.path() / "Notes").string());
    EXPECT_EQ(notes.name, "Notes");
    EXPECT_TRUE(notes.exists);
    EXPECT_EQ(find("b2").name, "Gone");
    EXPECT_FALSE(find("b2").exists);
    EXPECT_EQ(find("c3").name, "Titled");
    EXPECT_EQ(find("g7").name, "Vault");
    EXPECT_EQ(find("g7").path, "");
    EXPECT_FALSE(find("g7").exists);
    EXPECT_EQ(find("h8").path, "/nowhere/h2");
    EXPECT_EQ(find("h8").name, "Repeated");
}

TEST(DetectObsidianVaults, SortsByUnicodeLowerCaseKeepingIdOrderForTies) {
    TempHome home;
    write_vault_list(home, R"({"vaults":{
        "1": {"path": "/v/1", "name": "Beta"},
        "2": {"path": "/v/2", "name": "alpha"},
        "3": {"path": "/v/3", "name": "zed"},
        "4": {"path": "/v/4", "name": "Zed"},
        "0": {"path": "/v/0", "name": "ZED"},
        "5": {"path": "/v/5", "name": "\u00c4pfel"},
        "6": {"path": "/v/6", "name": "\u00e4b"},
        "7": {"path": "/v/7", "name": "al"}
    }})");
    EXPECT_EQ(ids_of(detect_obsidian_vaults()),
              (std::vector<std::string>{"7", "2", "1", "0", "3", "4", "6", "5"}));
}

// Trailing slashes and "." components are skipped. When no ordinary component is left, as with
// empty, root, ".." or a path ending in "..", the name is "Vault". Dots inside a name or leading
// it are kept.
TEST(DetectObsidianVaults, FallbackNameIsTheLastOrdinaryComponent) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"/Users/me/Notes", "Notes"}, {"/Users/me/Notes/", "Notes"}, {"/Users/me/Notes/.", "Notes"},
        {"/Users/me/Notes//./", "Notes"}, {"relative/dir", "dir"}, {"./x", "x"},
        {"", "Vault"}, {"/", "Vault"}, {"/a/..", "Vault"}, {"..", "Vault"}, {".", "Vault"},
        {"./", "Vault"}, {"a..b", "a..b"}, {"/x/.hidden", ".hidden"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(vault_fallback_name(path), name) << path;
}

}  // namespace
}  // namespace tavrin::testing

namespace tavrin::testing {
namespace {

// With no list the command still answers ok with an empty array. With a list it returns entries
// sorted by name, so id a comes first, with quotes inside a name escaped and exit code 0.
TEST(DetectObsidianVaultsCommand, AnswersTheListAndNeverAnError) {
    TempHome home;
    InvokeResult none = run_invoke({"detect_obsidian_vaults"});
    EXPECT_EQ(none.stdout_text, "ok []\n");
    write_vault_list(home, R"({"vaults":{"b":{"path":"/nowhere/b","name":"B \"quoted\""},"a":{"path":"/nowhere/a/"}}})");
    InvokeResult listed = run_invoke({"detect_obsidian_vaults"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.payload(),
              R"([{"id":"a","path":"/nowhere/a/","name":"a","exists":false},)"
              R"({"id":"b","path":"/nowhere/b","name":"B \"quoted\"","exists":false}])");
    EXPECT_EQ(read_file_text(home.log_file()), "") << "nothing is logged";
}

}  // namespace
}  // namespace tavrin::testing
