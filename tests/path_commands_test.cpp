// The shell's path commands.
#include <gtest/gtest.h>

#include "shell/path_commands.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

// Each case runs one command through run_path_command and compares its JSON answer; the second
// loop checks inputs that have no answer: the root has no dirname or basename, and a name without
// a dot has no extname.
TEST(PathCommands, PathArithmetic) {
    struct Case {
        const char* command;
        json args;
        json expected;
    };
    // Examples: joining "/a", "b/../c" and "d/" folds the ".." and drops the trailing slash,
    // giving "/a/c/d"; an empty list or an empty path gives "."; extname takes only the last
    // suffix without its dot, so "c.tar.gz" gives "gz", while basename's ext argument strips
    // ".txt" dot included.
    const Case cases[] = {
        {"join", {{"paths", {"/a", "b/../c", "d/"}}}, "/a/c/d"},
        {"join", {{"paths", json::array()}}, "."},
        {"normalize", {{"path", "a/./b//../c/"}}, "a/c"},
        {"normalize", {{"path", ""}}, "."},
        {"is_absolute", {{"path", "/x"}}, true},
        {"is_absolute", {{"path", "x/y"}}, false},
        {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
        {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
        {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
        {"extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
    };
    for (const Case& c : cases) {
        auto result = run_path_command(c.command, c.args, "ai.quorvelhq.tavrin");
        // ASSERT stops at the first failing command, printing its name, arguments and error text.
        ASSERT_TRUE(result) << c.command << " " << c.args << ": " << result.error();
        EXPECT_EQ(*result, c.expected) << c.command << " " << c.args;
    }
    for (const auto& [command, args] : std::vector<std::pair<const char*, json>>{
             {"dirname", {{"path", "/"}}}, {"basename", {{"path", "/"}}}, {"extname", {{"path", "/a/b"}}}}) {
        EXPECT_FALSE(run_path_command(command, args, "ai.quorvelhq.tavrin")) << command;
    }
}

TEST(PathCommands, ArgumentErrorsUseTheShellText) {
    auto missing = run_path_command("join", json::object(), "id");
    ASSERT_FALSE(missing);
    // The text names the key, then the command with the plugin:path| prefix, then the cause.
    EXPECT_EQ(missing.error(),
              "invalid args `paths` for command `plugin:path|join`: command join missing required key paths");
    auto wrong = run_path_command("normalize", {{"path", 5}}, "id");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(),
              "invalid args `path` for command `plugin:path|normalize`: invalid type: integer `5`, expected a string");
}

TEST(PathCommands, ApplicationFoldersFollowTheIdentifier) {
    testing::TempHome home;
    // Expected folders are built from the temporary home, so appData and appLocalData both resolve
    // to Application Support plus the identifier, with any path argument appended.
    const std::string support = (home.path() / "Library/Application Support").string();
    auto app_data = run_path_command("resolve_directory", {{"directory", "appData"}}, "ai.quorvelhq.tavrin");
    ASSERT_TRUE(app_data);
    EXPECT_EQ(*app_data, support + "/ai.quorvelhq.tavrin");
    auto local = run_path_command("resolve_directory", {{"directory", "appLocalData"}, {"path", "x/y"}},
                                  "ai.quorvelhq.tavrin");
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, support + "/ai.quorvelhq.tavrin/x/y");
    auto unknown = run_path_command("resolve_directory", {{"directory", "nowhere"}}, "id");
    ASSERT_FALSE(unknown);
    // An unknown directory fails with the plain text "unknown path", whatever the identifier.
    EXPECT_EQ(unknown.error(), "unknown path");
}

}  // namespace
}  // namespace tavrin
