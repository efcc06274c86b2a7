/*
 * Tests the status commands for the desktop app, the platform and the Foundry locations, each run
 * through run_invoke in a temporary home with a macOS layout. Answers are compared as exact "ok
 * <json>" or "err <json>" lines, and detection log lines are counted with count_of to show one
 * line per detection.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

using ::testing::HasSubstr;

// Counts occurrences of part, including overlapping ones, since each search resumes one past the
// previous hit; "aaa" with "aa" gives 2.
int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(ClaudeDesktopCommands, AnswerTheStatusAndLogOneDetectionLineEach) {
    TempHome home;
    fs::path app = home.path() / "Applications/Claude.app";
    std::string config =
        (home.path() / "Library/Application Support/Claude/claude_desktop_config.json").string();
    // The app path and download URL come from --config, so detection depends only on the temporary
    // home.
    auto run = [&](const std::string& command) {
        return run_invoke({"--config", "claude_app_path=" + app.string(), "--config",
                           "claude_download_url=https://example.test/download", command});
    };

    InvokeResult absent = run("check_claude_desktop");
    EXPECT_EQ(absent.stdout_text, "ok {\"installed\":false,\"config_path\":" + Json(config).dump() +
                                      ",\"download_url\":\"https://example.test/download\"}\n");
    std::string log = read_file_text(home.log_file());
    // The absent case logs exactly one detection line.
    EXPECT_EQ(count_of(log, "] Claude Desktop "), 1) << log;
    EXPECT_THAT(log,
                HasSubstr("[INFO] Claude Desktop not found (no Claude Desktop install signals)\n"));

    fs::create_directories(app);
    InvokeResult present = run("check_claude_desktop");
    EXPECT_THAT(present.stdout_text, HasSubstr("ok {\"installed\":true,"));
    InvokeResult info = run("get_system_info");
    EXPECT_EQ(info.stdout_text,
              "ok {\"platform\":\"macos\",\"claude_installed\":true,\"claude_config_path\":" +
                  Json(config).dump() +
                  ",\"claude_download_url\":\"https://example.test/download\"}\n");
    log = read_file_text(home.log_file());
    EXPECT_EQ(count_of(log, "[INFO] Claude Desktop found via executable candidate at " +
                                app.string() + "\n"),
              2)
        << log;
    // One line from the absent run plus one found line each from check_claude_desktop and
    // get_system_info, which gives 3 in all.
    EXPECT_EQ(count_of(log, "] Claude Desktop "), 3) << log;
    // Detection only reads: the desktop app's config path is reported but never created.
    EXPECT_FALSE(fs::exists(config));  // the configuration file is not touched
}

TEST(ClaudeDesktopCommands, ConfigPathThatIsNotUtf8) {
    TempHome home;
    // The 0xff byte is not valid UTF-8, so both commands answer with the UTF-8 error instead of a
    // config path.
    fs::path odd = home.path() / "h\xff";
    fs::create_directories(odd);
    setenv("HOME", odd.c_str(), 1);
    for (const char* command : {"check_claude_desktop", "get_system_info"}) {
        InvokeResult result = run_invoke({command});
        EXPECT_EQ(result.stdout_text, "err \"path contains invalid UTF-8 characters\"\n")
            << command;
    }
}

// Nothing present gives [false,null] and two false answers. The dataPath in options.json points
// detection at the data folder. The module counts only once module.json exists, not merely its
// folder, and the server only once backend.bundle.cjs exists; index.js alone is not enough.
TEST(FoundryCommands, AnswerWhatTheLocationsShow) {
    TempHome home;
    auto answer = [](const std::string& command) { return run_invoke({command}).stdout_text; };
    EXPECT_EQ(answer("check_foundry_data_detected"), "ok [false,null]\n");
    EXPECT_EQ(answer("check_foundry_module_installed"), "ok false\n");
    EXPECT_EQ(answer("check_foundry_installed"), "ok false\n");

    fs::path data = home.path() / "Foundry Data";
    fs::create_directories(data / "Data/modules/foundry-mcp-bridge");
    write_file(home.path() / "Library/Application Support/FoundryVTT/Config/options.json",
               "{\"dataPath\":" + Json(data.string()).dump() + "}");
    EXPECT_EQ(answer("check_foundry_data_detected"),
              "ok [true," + Json(data.string()).dump() + "]\n");
    EXPECT_EQ(answer("check_foundry_module_installed"), "ok false\n");
    write_file(data / "Data/modules/foundry-mcp-bridge/module.json", "{}");
    EXPECT_EQ(answer("check_foundry_module_installed"), "ok true\n");

    fs::path server = home.app_data() / "tools/foundry-mcp/dist";
    write_file(server / "index.js", "");
    EXPECT_EQ(answer("check_foundry_installed"), "ok false\n");
    write_file(server / "backend.bundle.cjs", "");
    EXPECT_EQ(answer("check_foundry_installed"), "ok true\n");
}

}  // namespace
}  // namespace tavrin::testing
