/*
 * Runs the open commands through run_invoke. Each must either hand its target to "open", as shown
 * on stderr, or fail with a JSON error text that names the bad argument.
 */
#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

TEST(OpenCommands, HandOffsAndErrors) {
    TempHome home;
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string payload;
        std::string opened;  // the hand-off on stderr, or "" for none
    };
    const std::string logs = (home.path() / "Library/Application Support/QuorvelTavrin/logs").string();
    // The logs folder lies under the temporary home. A URL with a space passes through unchanged,
    // and the --config download URL key replaces the default address.
    const Case cases[] = {
        {{"open_logs_folder"}, 0, "null", "open " + logs + "\n"},
        {{"open_external_url", R"({"url":"https://example.org/a b"})"}, 0, "null",
         "open https://example.org/a b\n"},
        {{"open_claude_download"}, 0, "null", "open https://claude.ai/download\n"},
        {{"--config", "claude_download_url=https://dl.test/", "open_claude_download"}, 0, "null",
         "open https://dl.test/\n"},
        {{"open_external_url"}, 1,
         "\"invalid args `url` for command `open_external_url`: command open_external_url "
         "missing required key url\"",
         ""},
        {{"open_external_url", R"({"url":5})"}, 1,
         "\"invalid args `url` for command `open_external_url`: invalid type: integer `5`, "
         "expected a string\"",
         ""},
    };
    for (const Case& c : cases) {
        InvokeResult result = run_invoke(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.args.back();
        EXPECT_EQ(result.payload(), c.payload) << c.args.back();
        // Failing cases must open nothing, so their stderr stays empty.
        EXPECT_EQ(result.stderr_text, c.opened) << c.args.back();
    }
}

}  // namespace
}  // namespace tavrin::testing
