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

fs::path marker_of(const TempHome& home) { return home.app_data() / ".legacy-migration-unfinished"; }

size_t migrations_logged(const TempHome& home) {
    const std::string log = read_file_text(home.log_file());
    size_t count = 0;
    for (size_t at = log.find("Migrating legacy app data"); at != std::string::npos;
         at = log.find("Migrating legacy app data", at + 1)) {
        ++count;
    }
    return count;
}

// A failed migration stops the start and keeps what it copied, and its marker: every later
// start tries again, and the first one after the cause is gone finishes the migration.
TEST(LegacyMigration, AFailedMigrationStopsTheStartAndTheNextStartTriesAgain) {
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
        const fs::path special = legacy_dir(home) / "runtime/zz-special";
        const std::string error = c.make(special);
        write_file(legacy_dir(home) / "bin/nlm", "nlm");
        for (int start = 1; start <= 2; ++start) {
            InvokeResult result = run_invoke({"--setup", "detect_platform"});
            EXPECT_EQ(result.exit_code, 1) << c.name << " start " << start;
            EXPECT_EQ(result.payload(), "\"Failed to setup app: " + error + "\"") << c.name;
            EXPECT_TRUE(fs::is_directory(home.app_data() / "runtime")) << c.name;
            EXPECT_FALSE(fs::exists(home.app_data() / "bin"))
                << c.name << ": the copy stopped at runtime";
            EXPECT_FALSE(fs::exists(home.app_data() / "tavrin-settings.json")) << c.name;
            EXPECT_TRUE(fs::is_regular_file(marker_of(home))) << c.name << ": the marker stays";
        }
        fs::remove(special);
        InvokeResult finished = run_invoke({"--setup", "detect_platform"});
        EXPECT_EQ(finished.exit_code, 0) << c.name << finished.stdout_text;
        EXPECT_EQ(read_file_text(home.app_data() / "runtime/a.txt"), "a") << c.name;
        EXPECT_EQ(read_file_text(home.app_data() / "bin/nlm"), "nlm") << c.name;
        EXPECT_TRUE(fs::exists(home.app_data() / "tavrin-settings.json")) << c.name;
        EXPECT_FALSE(fs::exists(marker_of(home))) << c.name;
        EXPECT_EQ(migrations_logged(home), 3u) << c.name;
    }
}

// Only a regular file at the marker's name is the marker. Anything else there is never
// written through nor taken for an unfinished migration: a link or an empty folder gives
// way when a migration needs the marker, and is left alone otherwise.
TEST(LegacyMigration, AMarkerThatIsALinkOrAFolderIsNoMarker) {
    struct Case {
        const char* name;
        bool runtime_present;  // else the migration is due
        std::function<void(const TempHome& home, const fs::path& outside)> make;
        int exit_code;
        bool migrates;
    };
    const auto dangling_link = [](const TempHome& home, const fs::path& outside) {
        fs::create_symlink(outside, marker_of(home));
    };
    const auto link_to_file = [](const TempHome& home, const fs::path& outside) {
        write_file(outside, "theirs");
        fs::create_symlink(outside, marker_of(home));
    };
    const auto empty_folder = [](const TempHome& home, const fs::path&) {
        fs::create_directories(marker_of(home));
    };
    const Case cases[] = {
        {"dangling link, migration due", false, dangling_link, 0, true},
        {"link to a file, migration due", false, link_to_file, 0, true},
        {"empty folder, migration due", false, empty_folder, 0, true},
        {"dangling link, runtime present", true, dangling_link, 0, false},
        {"link to a file, runtime present", true, link_to_file, 0, false},
        {"empty folder, runtime present", true, empty_folder, 0, false},
        {"folder with a file, migration due", false,
         [](const TempHome& home, const fs::path&) { write_file(marker_of(home) / "x", "x"); }, 1,
         false},
    };
    for (const Case& c : cases) {
        TempHome home;
        write_file(legacy_dir(home) / "bin/nlm", "nlm");
        fs::create_directories(home.app_data());
        if (c.runtime_present) fs::create_directories(home.app_data() / "runtime");
        const fs::path outside = home.path() / "outside";
        c.make(home, outside);
        const std::string outside_before = read_file_text(outside);
        const bool outside_existed = fs::exists(outside);
        for (int start = 1; start <= 2; ++start) {
            InvokeResult result = run_invoke({"--setup", "detect_platform"});
            EXPECT_EQ(result.exit_code, c.exit_code)
                << c.name << " start " << start << result.stdout_text;
            if (c.exit_code != 0) {
                EXPECT_EQ(result.payload(),
                          "\"Failed to setup app: Directory not empty (os error 39)\"")
                    << c.name;
            }
        }
        EXPECT_EQ(fs::exists(outside), outside_existed)
            << c.name << ": nothing is made through the link";
        EXPECT_EQ(read_file_text(outside), outside_before) << c.name;
        EXPECT_EQ(fs::exists(home.app_data() / "bin/nlm"), c.migrates) << c.name;
        EXPECT_EQ(migrations_logged(home), c.migrates ? 1u : 0u)
            << c.name << ": a start that finds it finished does not migrate again";
        if (c.migrates) {
            EXPECT_TRUE(fs::exists(home.app_data() / "tavrin-settings.json")) << c.name;
            EXPECT_FALSE(fs::exists(fs::symlink_status(marker_of(home)))) << c.name;
        } else if (c.exit_code == 0) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(marker_of(home))))
                << c.name << ": what is not the marker stays";
        }
    }
}

}  // namespace
}  // namespace tavrin
