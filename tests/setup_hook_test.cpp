/*
 * Tests the legacy migration that runs when the program starts with "--setup detect_platform". The
 * runtime, bin and tools folders are copied from the legacy app data folder into the new one, and
 * a settings file is made. run_invoke runs the program inside a TempHome and returns its exit code
 * and output; the tests then check files, modes and the log. They cover when the migration is due,
 * how a failure is recorded so later starts go on, and how anything at the marker's name is
 * handled. Cases that run as another user need root and are skipped otherwise.
 */
#include "lib/setup_hook.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Keeps the permission bits and the setuid, setgid and sticky bits. If stat fails, info stays
// zeroed, so the result is 0.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The legacy folder sits beside the new app data folder under the temporary home.
fs::path legacy_dir(const TempHome& home) {
    return home.path() / "Library/Application Support/ai.quorvelhq.companion";
}

// Copies the three folders without overwriting, keeps file modes, ignores other folders, and
// builds settings from the desktop config rather than from the legacy settings file.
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
    // The legacy settings turn foundry on, yet the resulting file has foundry off, so this file is
    // not carried over.
    write_file(legacy / "tavrin-settings.json", R"({"companions":{"foundry":true}})");
    // A file already in the new folder is not overwritten: both.txt stays "new".
    write_file(app / "tools/both.txt", "new");
    write_file(home.path() / "Library/Application Support/Claude/claude_desktop_config.json",
               R"({"mcpServers":{"notion":{},"obsidian-old":{},"other":{}}})");

    InvokeResult result = run_invoke({"--setup", "detect_platform"});
    ASSERT_EQ(result.exit_code, 0) << result.stdout_text;
    EXPECT_EQ(read_file_text(app / "runtime/node/bin/node"), "node");
    // The copy keeps the executable mode 0755.
    EXPECT_EQ(mode_of(app / "bin/nlm"), 0755u);
    EXPECT_EQ(read_file_text(app / "tools/both.txt"), "new");
    EXPECT_EQ(read_file_text(app / "tools/only-legacy.txt"), "legacy");
    // Folders other than the three are not copied.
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

    // The migration is logged, and finishes, before the usual start lines.
    EXPECT_TRUE(appears_in_order(
        read_file_text(home.log_file()),
        {"[INFO] Migrating legacy app data from " + legacy.string() + "\n",
         "[INFO] Legacy app data migration complete.\n", "[INFO] Quorvel Tavrin started\n",
         "[INFO] App data directory: " + app.string() + "\n",
         "[INFO] Local data directory: " + app.string() + "\n"}));
}

// A migration is due only while the app data folder has neither runtime nor a settings file; a bin
// folder alone does not stop it.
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
        // The same JSON content is written whatever the path; it matters only for the settings
        // case.
        if (c.present != nullptr) write_file(home.app_data() / c.present, "{\"companions\":{}}");
        InvokeResult result = run_invoke({"--setup", "detect_platform"});
        ASSERT_EQ(result.exit_code, 0) << c.name << result.stdout_text;
        EXPECT_EQ(fs::exists(home.app_data() / "bin/nlm"), c.migrates) << c.name;
        if (c.migrates) {
            // Source folders that do not exist in the legacy folder are not created, but the
            // settings file is still made.
            EXPECT_FALSE(fs::exists(home.app_data() / "runtime"))
                << c.name << ": a missing source makes nothing";
            EXPECT_FALSE(fs::exists(home.app_data() / "tools")) << c.name;
            EXPECT_TRUE(fs::exists(home.app_data() / "tavrin-settings.json")) << c.name;
        }
    }
    // No legacy folder: nothing happens, not even the app data folder.
    TempHome home;
    // Without a legacy folder, the start succeeds and creates no app data folder.
    EXPECT_EQ(run_invoke({"--setup", "detect_platform"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(home.app_data()));
}

// The path of the file that marks a migration as unfinished.
fs::path marker_of(const TempHome& home) { return home.app_data() / ".legacy-migration-unfinished"; }

// Counts how often the migration start line appears in the log. Searching again from at + 1 moves
// past each hit.
size_t migrations_logged(const TempHome& home) {
    const std::string log = read_file_text(home.log_file());
    size_t count = 0;
    for (size_t at = log.find("Migrating legacy app data"); at != std::string::npos;
         at = log.find("Migrating legacy app data", at + 1)) {
        ++count;
    }
    return count;
}

// The path of the note left after a migration fails, which lets later starts go on.
fs::path failed_note_of(const TempHome& home) {
    return home.app_data() / ".legacy-migration-failed";
}

// A migration that ends with an error answers it at that start and is then over, whatever it
// made: later starts go on without migrating. Only where nothing can be noted in the app data
// folder does every start answer the error again. The first line is logged before the error.
TEST(LegacyMigration, AFailedMigrationIsOverAndLaterStartsGoOn) {
    struct Case {
        const char* name;
        bool as_nobody;  // else as this test's user
        // Lays out the cause; answers the error text.
        std::function<std::string(const TempHome& home, const fs::path& legacy)> make;
        bool noted;  // else the app data folder takes no note, and every start fails
    };
    const Case cases[] = {
        {"dangling npx link in runtime", false,
         [](const TempHome&, const fs::path& legacy) {
             write_file(legacy / "runtime/node/bin/node", "node");
             // The link's target does not exist, so copying the runtime fails with "No such file
             // or directory".
             fs::create_symlink("../lib/node_modules/npm/bin/npx-cli.js",
                                legacy / "runtime/node/bin/npx");
             return std::string("No such file or directory (os error 2)");
         },
         true},
        {"FIFO in bin", false,
         [](const TempHome&, const fs::path& legacy) {
             // A FIFO is refused by name as not a regular file, before any read could block on it.
             EXPECT_EQ(::mkfifo((legacy / "bin/fifo").c_str(), 0644), 0);
             return "Not a regular file: " + (legacy / "bin/fifo").string();
         },
         true},
        {"unreadable file in bin", true,
         [](const TempHome&, const fs::path& legacy) {
             // Mode 0 blocks only non-root users, so this case runs as nobody.
             write_file(legacy / "bin/secret", "secret");
             ::chmod((legacy / "bin/secret").c_str(), 0);
             return std::string("Permission denied (os error 13)");
         },
         true},
        {"a file in the app data folder's place", false,
         [](const TempHome& home, const fs::path&) {
             // A file holds the app data folder's name, so neither the copy nor any note can be
             // made there.
             write_file(home.app_data(), "not a folder");
             return std::string("Not a directory (os error 20)");
         },
         false},
        {"a read-only app data folder", true,
         [](const TempHome& home, const fs::path&) {
             // The folder is created here and made read-only at the chmod below, once the home
             // belongs to nobody.
             fs::create_directories(home.app_data());
             return std::string("Permission denied (os error 13)");
         },
         false},
    };
    bool skipped = false;  // a case that runs as another user, which needs root
    for (const Case& c : cases) {
        // Switching users needs root, so these cases are skipped for other users and reported at
        // the end.
        if (c.as_nobody && geteuid() != 0) {
            skipped = true;
            continue;
        }
        TempHome home;
        const fs::path legacy = legacy_dir(home);
        write_file(legacy / "bin/nlm", "nlm");
        write_file(legacy / "tools/tool.txt", "tool");
        const std::string error = c.make(home, legacy);
        if (c.as_nobody) {
            // Stops this case if the home cannot be handed over to nobody.
            ASSERT_NO_FATAL_FAILURE(testing::hand_home_to_nobody(home));
            // Only the read-only case has a folder at this point; the others have no folder yet or
            // have a file there.
            if (fs::is_directory(home.app_data())) ::chmod(home.app_data().c_str(), 0555);
        }
        // A null function runs the program as the current user.
        const std::function<void()> user = c.as_nobody ? testing::as_nobody : nullptr;
        for (int start = 1; start <= 3; ++start) {
            InvokeResult result = run_invoke({"--setup", "detect_platform"}, user);
            // Exit code 77 is taken to mean the program could not be run as the other user, so the
            // whole test is skipped.
            if (result.exit_code == 77) GTEST_SKIP() << "the build folder is closed to other users";
            // The first start always fails with the error. Once a note is recorded, later starts
            // succeed; without a note, every start fails again.
            if (start == 1 || !c.noted) {
                EXPECT_EQ(result.exit_code, 1) << c.name << " start " << start;
                EXPECT_EQ(result.payload(), "\"Failed to setup app: " + error + "\"")
                    << c.name << " start " << start;
            } else {
                EXPECT_EQ(result.exit_code, 0)
                    << c.name << " start " << start << ": " << result.stdout_text;
            }
            // A recorded failure is logged once. Without a note, the migration is tried, and
            // logged, on every start.
            EXPECT_EQ(migrations_logged(home), c.noted ? 1u : size_t(start))
                << c.name << " start " << start << ": logged before the error, once per try";
        }
        if (!c.noted) continue;
        // symlink_status lets a link at the name count as present.
        EXPECT_TRUE(fs::exists(fs::symlink_status(failed_note_of(home)))) << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(marker_of(home)))) << c.name;
        // The copy stopped before tools, and no settings file was made.
        EXPECT_FALSE(fs::exists(home.app_data() / "tools")) << c.name << ": the copy stopped";
        EXPECT_FALSE(fs::exists(home.app_data() / "tavrin-settings.json")) << c.name;
    }
    if (skipped) GTEST_SKIP() << "the cases that run as another user need root";
}

// Only a regular file at the marker's name is the marker, and it tells of a migration that
// did not finish, also where this user cannot open it. Nothing else there is written through
// or taken for an unfinished migration, and nothing there stops a start: when a migration
// needs the name, a link, a FIFO or an empty folder is removed and anything else is moved
// aside, each with a warning; otherwise it is left alone.
TEST(LegacyMigration, NothingAtTheMarkersNameStopsAStart) {
    // Removed and SetAside are the warned outcomes of clearing the marker's name; Finished means a
    // real marker made the migration run; LeftAlone means no migration ran.
    enum class Then { Removed, SetAside, Finished, LeftAlone };
    struct Case {
        const char* name;
        bool runtime_present;  // else the migration is due
        std::function<void(const TempHome& home, const fs::path& outside)> make;
        Then then;
        bool as_nobody = false;
    };
    // The link points to a path that does not exist yet, so anything written through it would
    // create that path.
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
    const auto full_folder = [](const TempHome& home, const fs::path&) {
        write_file(marker_of(home) / "x", "x");
    };
    const auto fifo = [](const TempHome& home, const fs::path&) {
        EXPECT_EQ(::mkfifo(marker_of(home).c_str(), 0644), 0);
    };
    // An empty regular file is a real marker, telling of an unfinished migration.
    const auto a_marker = [](const TempHome& home, const fs::path&) {
        write_file(marker_of(home), "");
    };
    // With runtime present, a migration runs only because of a real marker. Root's unreadable
    // marker still counts as one; it is moved aside, and the migration then runs.
    const Case cases[] = {
        {"dangling link, migration due", false, dangling_link, Then::Removed},
        {"link to a file, migration due", false, link_to_file, Then::Removed},
        {"empty folder, migration due", false, empty_folder, Then::Removed},
        {"FIFO, migration due", false, fifo, Then::Removed},
        {"folder with a file, migration due", false, full_folder, Then::SetAside},
        {"a marker left by a kill, runtime present", true, a_marker, Then::Finished},
        {"root's marker, unreadable, runtime present", true, a_marker, Then::SetAside, true},
        {"dangling link, runtime present", true, dangling_link, Then::LeftAlone},
        {"link to a file, runtime present", true, link_to_file, Then::LeftAlone},
        {"empty folder, runtime present", true, empty_folder, Then::LeftAlone},
        {"folder with a file, runtime present", true, full_folder, Then::LeftAlone},
    };
    bool skipped = false;  // a case that runs as another user, which needs root
    for (const Case& c : cases) {
        if (c.as_nobody && geteuid() != 0) {
            skipped = true;
            continue;
        }
        TempHome home;
        write_file(legacy_dir(home) / "bin/nlm", "nlm");
        // Runtime is created only for the cases where the migration is not otherwise due.
        fs::create_directories(home.app_data());
        if (c.runtime_present) fs::create_directories(home.app_data() / "runtime");
        const fs::path outside = home.path() / "outside";
        c.make(home, outside);
        // The state outside is captured after make, so that a write through the link would be
        // detected.
        const std::string outside_before = read_file_text(outside);
        const bool outside_existed = fs::exists(outside);
        if (c.as_nobody) {
            ASSERT_NO_FATAL_FAILURE(testing::hand_home_to_nobody(home));
            // Owned by root with mode 0600, nobody cannot open the marker, yet it is still a
            // regular file.
            ASSERT_EQ(::chown(marker_of(home).c_str(), 0, 0), 0);
            ASSERT_EQ(::chmod(marker_of(home).c_str(), 0600), 0);
        }
        const std::function<void()> user = c.as_nobody ? testing::as_nobody : nullptr;
        // The second start must not migrate again once the first has finished.
        for (int start = 1; start <= 2; ++start) {
            InvokeResult result = run_invoke({"--setup", "detect_platform"}, user);
            if (result.exit_code == 77) GTEST_SKIP() << "the build folder is closed to other users";
            EXPECT_EQ(result.exit_code, 0) << c.name << " start " << start << result.stdout_text;
        }
        // Neither the existence nor the content of the link's target may change.
        EXPECT_EQ(fs::exists(outside), outside_existed)
            << c.name << ": nothing is made through the link";
        EXPECT_EQ(read_file_text(outside), outside_before) << c.name;
        // Every outcome except LeftAlone implies that the migration ran.
        const bool migrates = c.then != Then::LeftAlone;
        EXPECT_EQ(fs::exists(home.app_data() / "bin/nlm"), migrates) << c.name;
        EXPECT_EQ(migrations_logged(home), migrates ? 1u : 0u)
            << c.name << ": a start that finds it finished does not migrate again";
        // When no migration ran, whatever was at the marker's name must still be there.
        if (!migrates) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(marker_of(home))))
                << c.name << ": what is not the marker stays";
            continue;
        }
        EXPECT_TRUE(fs::exists(home.app_data() / "tavrin-settings.json")) << c.name;
        // After a finished migration, neither the marker nor the failure note remains.
        EXPECT_FALSE(fs::exists(fs::symlink_status(marker_of(home)))) << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(failed_note_of(home)))) << c.name;
        const std::string log = read_file_text(home.log_file());
        const std::string marker = marker_of(home).string();
        // The first name used for moving something aside ends in ".set-aside-1".
        const std::string aside = marker + ".set-aside-1";
        switch (c.then) {
            case Then::Removed:
                EXPECT_NE(log.find("[WARN] Removed " + marker +
                                   ", which was not a legacy migration marker\n"),
                          std::string::npos)
                    << c.name << ":\n"
                    << log;
                break;
            case Then::SetAside:
                EXPECT_NE(log.find("[WARN] Moved " + marker + " to " + aside + ": "),
                          std::string::npos)
                    << c.name << ":\n"
                    << log;
                EXPECT_TRUE(fs::exists(aside)) << c.name << ": what was there is kept";
                break;
            // A real marker read by its own user is cleared without any warning.
            default:
                EXPECT_EQ(log.find("[WARN]"), std::string::npos) << c.name << ":\n" << log;
        }
    }
    if (skipped) GTEST_SKIP() << "the cases that run as another user need root";
}

}  // namespace
}  // namespace tavrin
