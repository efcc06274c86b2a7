/*
 * Tests how the Foundry data folder, its module and the Foundry MCP server script are located
 * under a temporary home. options.json is read from candidate paths in a fixed order, parsed by
 * strict rules, and the first data folder that holds a Data or Config entry wins. The module
 * counts as installed only when its module.json exists under that folder. The script search tries
 * fixed candidate paths before walking folders in listing order, follows links to folders and
 * stops on cycles. find_foundry_server_script accepts a script only when a backend bundle sits
 * beside it.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include "foundry/locations.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/locations.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

fs::path support_dir(const TempHome& home) { return home.path() / "Library/Application Support"; }

void write_options(const fs::path& file, const std::string& text) { write_file(file, text); }

std::string options_json(const fs::path& data_path) {
    // Dumping through nlohmann::json yields a properly quoted and escaped JSON string for the
    // path.
    return "{\"dataPath\": " + nlohmann::json(data_path.string()).dump() + ", \"port\": 30000}";
}

// Parsing accepts one JSON value with optional outer whitespace: an object whose top-level
// "dataPath" is a string, or an array of exactly one string. Trailing text, a trailing comma, a
// duplicate key, the wrong key case, a non-string value, a byte-order mark and an embedded NUL all
// fail. A nested "dataPath" is ignored.
TEST(FoundryOptions, ReadingRules) {
    struct Case {
        std::string text;
        const char* data_path;  // null when reading fails
    };
    const Case cases[] = {
        {R"({"dataPath": "/data", "other": [1, {"x": null}]})", "/data"},
        {R"(["/data"])", "/data"},
        {R"(  {"dataPath": "/data"}  )", "/data"},
        {R"({"dataPath": "/data"} x)", nullptr},
        {R"({"dataPath": "/data",})", nullptr},
        {R"({"dataPath": "/a", "dataPath": "/b"})", nullptr},
        {R"({"nested": {"dataPath": 1}, "dataPath": "/d"})", "/d"},
        {R"({"dataPath": 5})", nullptr},
        {R"({"dataPath": null})", nullptr},
        {R"({"datapath": "/data"})", nullptr},
        {R"([])", nullptr},
        {R"(["/a", "/b"])", nullptr},
        {R"("/data")", nullptr},
        {"", nullptr},
        {std::string("{\"dataPath\": \"/data\"}") + '\0' + "x", nullptr},
        {"\xEF\xBB\xBF{\"dataPath\": \"/data\"}", nullptr},
    };
    for (const Case& c : cases) {
        auto options = parse_foundry_options(c.text);
        if (c.data_path == nullptr) {
            EXPECT_FALSE(options) << c.text;
        } else {
            ASSERT_TRUE(options) << c.text << ": " << options.error();
            EXPECT_EQ(options->dataPath, c.data_path) << c.text;
        }
    }
}

TEST(FoundryDataDir, CandidatesInOrderAndMarkers) {
    TempHome home;
    auto candidates = foundry_options_candidates(home.path());
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], support_dir(home) / "FoundryVTT/Config/options.json");
    EXPECT_EQ(candidates[1], support_dir(home) / "Foundry Virtual Tabletop/Config/options.json");

    // With no options files present, every lookup reports nothing found and the module counts as
    // absent.
    EXPECT_EQ(find_foundry_data_dir(), std::nullopt);
    EXPECT_EQ(foundry_data_dir_string(), std::nullopt);
    EXPECT_FALSE(foundry_module_installed());

    // The first names a folder without either marker; the second a folder with Config only.
    fs::path first = home.path() / "first";
    fs::path second = home.path() / "second";
    fs::create_directories(first / "Other");
    fs::create_directories(second / "Config");
    write_options(candidates[0], options_json(first));
    write_options(candidates[1], options_json(second));
    // The first candidate's folder has neither a Data nor a Config entry, so the second candidate
    // is chosen.
    EXPECT_EQ(find_foundry_data_dir(), second);
    EXPECT_EQ(foundry_data_dir_string(), second.string());

    // Once the first passes it wins, even though the second passes too. A marker that is a
    // plain file counts.
    write_file(first / "Data", "");
    EXPECT_EQ(find_foundry_data_dir(), first);

    // A malformed first candidate is passed over.
    write_options(candidates[0], "{\"dataPath\": " + nlohmann::json(first.string()).dump() + ",}");
    EXPECT_EQ(find_foundry_data_dir(), second);

    // The module marker lives under the data folder found.
    EXPECT_FALSE(foundry_module_installed());
    // The module folder alone is not enough; its module.json must exist. Creating the folder also
    // creates second/Data, which leaves second the chosen data folder.
    fs::create_directories(second / "Data/modules/foundry-mcp-bridge");
    EXPECT_FALSE(foundry_module_installed());
    write_file(second / "Data/modules/foundry-mcp-bridge/module.json", "{}");
    EXPECT_TRUE(foundry_module_installed());
    EXPECT_EQ(foundry_module_dir(second), second / "Data/modules/foundry-mcp-bridge");
}

TEST(FoundryDataDir, MarkerThroughDanglingLinkDoesNotCount) {
    TempHome home;
    fs::path data = home.path() / "data";
    fs::create_directories(data);
    // The marker is checked through the link: a Data link to a missing target does not count.
    fs::create_symlink(home.path() / "missing", data / "Data");
    write_options(foundry_options_candidates(home.path())[0], options_json(data));
    EXPECT_EQ(find_foundry_data_dir(), std::nullopt);
}

// The name that the folder's listing gives first among `names`.
std::string listed_first(const fs::path& folder, std::initializer_list<std::string> names) {
    DIR* listing = opendir(folder.c_str());
    std::string first;
    while (dirent* entry = readdir(listing)) {
        for (const std::string& name : names) {
            if (name == entry->d_name && first.empty()) first = name;
        }
    }
    closedir(listing);
    return first;
}

TEST(FoundryScriptSearch, CandidatesBeforeTheWalk) {
    TempHome home;
    fs::path root = home.path() / "server";
    write_file(root / "a/index.js", "");
    write_file(root / "index.js", "");
    write_file(root / "packages/mcp-server/dist/index.js", "");
    // Fixed candidates beat the root index.js and a/index.js. As each is added, the result moves
    // from packages/mcp-server/dist to dist to standalone-mcp-server, which gives their order of
    // preference.
    EXPECT_EQ(search_foundry_script(root), root / "packages/mcp-server/dist/index.js");
    write_file(root / "dist/index.js", "");
    EXPECT_EQ(search_foundry_script(root), root / "dist/index.js");
    write_file(root / "standalone-mcp-server/index.js", "");
    EXPECT_EQ(search_foundry_script(root), root / "standalone-mcp-server/index.js");

    // A sub-folder's own candidates come before its other entries.
    fs::path nested = home.path() / "nested";
    write_file(nested / "pkg/index.js", "");
    write_file(nested / "pkg/dist/index.js", "");
    // Inside a sub-folder, its dist/index.js candidate is taken before its own index.js.
    EXPECT_EQ(search_foundry_script(nested), nested / "pkg/dist/index.js");

    // A missing path and a plain file both give no result.
    EXPECT_EQ(search_foundry_script(home.path() / "missing"), std::nullopt);
    write_file(home.path() / "plain", "");
    EXPECT_EQ(search_foundry_script(home.path() / "plain"), std::nullopt);
}

TEST(FoundryScriptSearch, WalkFollowsListingOrder) {
    TempHome home;
    fs::path root = home.path() / "server";
    write_file(root / "index.js", "");
    write_file(root / "sub/index.js", "");
    write_file(root / "sub/deeper/index.js", "");  // sub's own index.js or deeper, by listing
    std::string first = listed_first(root, {"index.js", "sub"});
    fs::path in_sub = listed_first(root / "sub", {"index.js", "deeper"}) == "index.js"
                          ? root / "sub/index.js"
                          : root / "sub/deeper/index.js";
    // The expected result depends on listing order: the root index.js if it is listed before sub,
    // otherwise whichever of sub's own index.js or sub/deeper comes first in sub's listing.
    EXPECT_EQ(search_foundry_script(root), first == "index.js" ? root / "index.js" : in_sub);

    // A folder named index.js is searched, not taken; a dangling link named index.js is taken.
    fs::path odd = home.path() / "odd";
    // A folder named index.js is not a match, but the walk goes into it; a dangling link named
    // index.js inside it is taken.
    fs::create_directories(odd / "index.js");
    EXPECT_EQ(search_foundry_script(odd), std::nullopt);
    fs::create_symlink(home.path() / "nowhere", odd / "index.js/index.js");
    EXPECT_EQ(search_foundry_script(odd), odd / "index.js/index.js");
}

TEST(FoundryScriptSearch, LinksToFoldersFollowedAndCyclesEnd) {
    TempHome home;
    fs::path target = home.path() / "elsewhere";
    write_file(target / "lib/index.js", "");
    fs::path root = home.path() / "server";
    fs::create_directories(root / "a/b");
    // up leads back to root and side back to a, so the walk must notice folders it has already
    // seen; finding nothing shows that it ends.
    fs::create_symlink(root, root / "a/b/up");  // a cycle back to the root
    fs::create_symlink(root / "a", root / "a/b/side");
    EXPECT_EQ(search_foundry_script(root), std::nullopt);
    fs::create_symlink(target, root / "a/b/link");
    auto found = search_foundry_script(root);
    ASSERT_TRUE(found);
    // The result is reached through the link, so both paths are canonicalized before comparing.
    EXPECT_EQ(fs::canonical(*found), fs::canonical(target / "lib/index.js"));
}

TEST(FoundryServerScript, CompleteInstallsOnly) {
    TempHome home;
    HeadlessApp app;
    fs::path server = home.app_data() / "tools/foundry-mcp";
    // The server lives under app_data/tools/foundry-mcp.
    EXPECT_EQ(foundry_server_dir(app), server);
    EXPECT_EQ(find_foundry_server_script(app), std::nullopt);

    write_file(server / "server/index.js", "");
    // index.js alone is not a complete install; a backend.bundle.cjs beside it is needed.
    EXPECT_FALSE(has_server_bundle(server / "server"));
    EXPECT_EQ(find_foundry_server_script(app), std::nullopt);
    write_file(server / "server/backend.bundle.cjs", "");
    EXPECT_TRUE(has_server_bundle(server / "server"));
    EXPECT_EQ(find_foundry_server_script(app), server / "server/index.js");

    // The first script found decides: a candidate without its bundle hides the complete one.
    write_file(server / "dist/index.js", "");
    EXPECT_EQ(find_foundry_server_script(app), std::nullopt);
}

}  // namespace
}  // namespace tavrin::testing
