#include "lib/setup_hook.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/test_env.hpp"

namespace tavrin {
namespace {

using testing::appears_in_order;
using testing::InvokeResult;
using testing::read_file_text;
using testing::run_invoke;
using testing::TempHome;
using testing::write_file;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

fs::path legacy_dir(const TempHome& home) {
    return home.path() / "Library/Application Support/ai.quorvelhq.companion";
}

TEST(LegacyMigration, CopiesTheThreeFoldersAndMakesSettingsFromClaudeConfig) {
    TempHome home;
    const fs::path legacy = legacy_dir(home);
    const fs::path app = home.app_data();
    write_file(legacy / "runtime/node/bin/node", "node");
    write_file(legacy / "bin/nlm", "#!/bin/sh\n");
    ::chmod((legacy / "bin/nlm").c_str(), 0755);
    write_file(legacy / "tools/both.txt", "legacy");
    write_file(legacy / "tools/only-legacy.txt", "legacy");
    write_file(legacy / "other/ignored.txt", "x");
    write_file(legacy / "tavrin-settings.json", R"({"companions":{"foundry":true}})");
    write_file(app / "tools/both.txt", "new");
    write_file(home.path() / "Library/Application Support/Claude/claude_desktop_config.json",
               R"({"mcpServers":{"notion":{},"obsidian-old":{},"other":{}}})");

    InvokeResult result = run_invoke({"--setup", "detect_platform"});
    ASSERT_EQ(result.exit_code, 0) << result.stdout_text;
    EXPECT_EQ(read_file_text(app / "runtime/node/bin/node"), "node");
    EXPECT_EQ(mode_of(app / "bin/nlm"), 0755u);
    EXPECT_EQ(read_file_text(app / "tools/both.txt"), "new");
    EXPECT_EQ(read_file_text(app / "tools/only-legacy.txt"), "legacy");
    EXPECT_FALSE(fs::exists(app / "other"));
    EXPECT_EQ(read_file_text(app / "tavrin-settings.json"),
              "{\n  \"companions\": {\n    \"notebooklm\": false,\n    \"foundry\": false,\n    "
              "\"notion\": true,\n"
              "    \"obsidian\": true\n  },\n  \"obsidian\": {\n    \"vaults\": [],\n    "
              "\"prefer_mcpvault\": true\n  },\n"
              "  \"foundry\": {\n    \"host\": \"localhost\",\n    \"port\": 31415,\n    \"mode\": "
              "\"local\",\n"
              "    \"checklist_acknowledged\": false\n  },\n  \"notion\": {\n    \"connected\": "
              "false\n  },\n"
              "  \"managed_server_keys\": [\n    \"quorvel-ai\",\n    \"notion\"\n  ]\n}\n");
    EXPECT_TRUE(fs::exists(legacy / "tools/both.txt")) << "the legacy folder stays";

    EXPECT_TRUE(appears_in_order(
        read_file_text(home.log_file()),
        {"[INFO] Migrating legacy app data from " + legacy.string() + "\n",
         "[INFO] Legacy app data migration complete.\n", "[INFO] Quorvel Tavrin started\n",
         "[INFO] App data directory: " + app.string() + "\n",
         "[INFO] Local data directory: " + app.string() + "\n"}));
}

TEST(LegacyMigration, OnlyWhileNeitherRuntimeNorSettingsExist) {
    struct Case {
        const char* name;
        const char* present;  // what the app data folder holds already, or null
        bool migrates;
    };
    const Case cases[] = {
        {"fresh app data", nullptr, true},
        {"runtime present", "runtime/x", false},
        {"settings present", "tavrin-settings.json", false},
        {"only bin present", "bin/x", true},
    };
    for (const Case& c : cases) {
        TempHome home;
        write_file(legacy_dir(home) / "bin/nlm", "nlm");
        if (c.present != nullptr) write_file(home.app_data() / c.present, "{\"companions\":{}}");
        InvokeResult result = run_invoke({"--setup", "detect_platform"});
        ASSERT_EQ(result.exit_code, 0) << c.name << result.stdout_text;
        EXPECT_EQ(fs::exists(home.app_data() / "bin/nlm"), c.migrates) << c.name;
        if (c.migrates) {
            EXPECT_FALSE(fs::exists(home.app_data() / "runtime"))
                << c.name << ": a missing source makes nothing";
            EXPECT_FALSE(fs::exists(home.app_data() / "tools")) << c.name;
            EXPECT_TRUE(fs::exists(home.app_data() / "tavrin-settings.json")) << c.name;
        }
    }
    // No legacy folder: nothing happens, not even the app data folder.
    TempHome home;
    EXPECT_EQ(run_invoke({"--setup", "detect_platform"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(home.app_data()));
}

TEST(LegacyMigration, AFailedCopyStopsTheStartAndKeepsWhatWasCopied) {
    struct Case {
        const char* name;
        std::function<std::string(const fs::path& entry)> make;  // answers the error text
    };
    const Case cases[] = {
        {"dangling link",
         [](const fs::path& entry) {
             fs::create_symlink(entry.parent_path() / "gone", entry);
             return std::string("No such file or directory (os error 2)");
         }},
        {"FIFO",
         [](const fs::path& entry) {
             EXPECT_EQ(::mkfifo(entry.c_str(), 0644), 0);
             return "Not a regular file: " + entry.string();
         }},
    };
    for (const Case& c : cases) {
        TempHome home;
        write_file(legacy_dir(home) / "runtime/a.txt", "a");
        const std::string error = c.make(legacy_dir(home) / "runtime/zz-special");
        write_file(legacy_dir(home) / "bin/nlm", "nlm");
        InvokeResult result = run_invoke({"--setup", "detect_platform"});
        EXPECT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(result.payload(), "\"Failed to setup app: " + error + "\"") << c.name;
        EXPECT_TRUE(fs::is_directory(home.app_data() / "runtime")) << c.name;
        EXPECT_FALSE(fs::exists(home.app_data() / "bin")) << c.name << ": the copy stopped at runtime";
        EXPECT_FALSE(fs::exists(home.app_data() / "tavrin-settings.json")) << c.name;
        // The next start finds runtime and goes on without migrating.
        InvokeResult again = run_invoke({"--setup", "detect_platform"});
        EXPECT_EQ(again.exit_code, 0) << c.name << again.stdout_text;
        EXPECT_FALSE(fs::exists(home.app_data() / "bin")) << c.name;
    }
}

}  // namespace
}  // namespace tavrin
