/*
 * Runs the helper binary's configuration commands end to end through run_invoke, each test inside
 * a fresh TempHome so no state crosses tests. The login, auth-check and disconnect commands run
 * against a fake nlm shell script that appends its arguments to a log before answering. Other
 * tests check how managed server entries are removed from or saved to the desktop app's JSON
 * config, and the backup that goes with each change. A restart is checked through faked osascript
 * and open programs. Root-only tests hand the home to nobody and check files and folders that user
 * cannot write or sync, and the group and mode of replaced or migrated files.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/archive_builder.hpp"
#include "support/digest.hpp"
#include "support/http_server.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

// An nlm that records each argument list and answers by a case statement.
void fake_nlm(const TempHome& home, const std::string& cases) {
    // The script appends "$*" (all arguments joined by spaces) to $HOME/nlm-calls before matching,
    // so every call is logged even when no arm matches. The cases text must consist of shell case
    // arms ending in ";;"; for example "'login --check') exit 0;;" makes the check succeed.
    home.fake_program("nlm", "echo \"$*\" >> \"$HOME/nlm-calls\"\ncase \"$*\" in\n" + cases +
                                 "\nesac\n");
}

// One line per nlm invocation, in call order; tests compare the whole text, so both the order and
// the number of calls are part of each assertion.
std::string nlm_calls(const TempHome& home) { return read_file_text(home.path() / "nlm-calls"); }

// Each row fixes nlm's answers and expects the command's exit code, its JSON payload and the exact
// call sequence. A passing check stops after one call. A forced login that fails with output such
// as 'AUTHENTICATION EXPIRED' or 'authentication error' is retried once with --clear. The failure
// message appends the retry's stderr text. A plain failure with no output gives the fixed text
// with nothing after "failed. ".
TEST(NotebookLmLogin, ForcedLoginAndItsRetry) {
    // cases holds shell case arms for fake_nlm; calls is the expected nlm-calls content, one
    // newline-terminated line per call.
    struct Case {
        const char* name;
        std::string cases;
        int exit_code;
        std::string payload;
        std::string calls;
    };
    const Case cases[] = {
        {"already valid", "'login --check') exit 0;;", 0, "\"NotebookLM login already valid.\"",
         "login --check\n"},
        {"success without output", "'login --check') exit 1;; 'login --force') exit 0;;", 0,
         "\"NotebookLM login completed.\"", "login --check\nlogin --force\n"},
        {"success with output", "'login --check') exit 1;; 'login --force') echo signed in;;", 0,
         "\"signed in\"", "login --check\nlogin --force\n"},
        {"failure without output", "'login --check') exit 1;; *) exit 3;;", 1,
         "\"NotebookLM login failed. \"", "login --check\nlogin --force\n"},
        {"retry with cleared profile",
         "'login --check') exit 1;;"
         "'login --force') echo 'AUTHENTICATION EXPIRED'; exit 1;;"
         "'login --force --clear') echo 'Re-authenticate again' >&2; exit 1;;",
         1, "\"NotebookLM login failed. Re-authenticate again\"",
         "login --check\nlogin --force\nlogin --force --clear\n"},
        {"retry succeeds",
         "'login --check') exit 1;;"
         "'login --force') echo 'authentication error'; exit 1;;"
         "'login --force --clear') exit 0;;",
         0, "\"NotebookLM login completed.\"",
         "login --check\nlogin --force\nlogin --force --clear\n"},
    };
    for (const Case& c : cases) {
        // A new home per row keeps one row's fake program and call log from leaking into the next.
        TempHome home;
        fake_nlm(home, c.cases);
        InvokeResult result = run_invoke({"run_notebooklm_login"});
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(result.payload(), c.payload) << c.name;
        EXPECT_EQ(nlm_calls(home), c.calls) << c.name;
    }
}

TEST(NotebookLmLogin, WithoutNlm) {
    TempHome home;
    // PATH is reduced to the home's bin folder, which holds no nlm, so nlm cannot be found on
    // PATH. Login and check then fail with different wording, while disconnect still answers ok
    // null.
    setenv("PATH", home.bin().c_str(), 1);
    InvokeResult login = run_invoke({"run_notebooklm_login"});
    EXPECT_EQ(login.payload(),
              "\"NotebookLM CLI (nlm) is not installed. Install NotebookLM MCP from companion "
              "setup first.\"");
    InvokeResult check = run_invoke({"check_notebooklm_auth"});
    EXPECT_EQ(check.payload(), "\"NotebookLM CLI (nlm) is not installed.\"");
    InvokeResult disconnect = run_invoke({"disconnect_notebooklm_auth"});
    EXPECT_EQ(disconnect.stdout_text, "ok null\n");
}

// Disconnect always answers ok null. A delete that nlm reports as NOT FOUND leaves the log empty,
// any other failure logs a WARN with nlm's output, and a successful delete logs an INFO.
TEST(NotebookLmAuth, CheckAndProfileDeletion) {
    TempHome home;
    fake_nlm(home,
             "'login --check') echo 'Valid \"x\"'; exit 0;;"
             "'login profile delete default --confirm') echo 'Profile NOT FOUND'; exit 1;;");
    // The check answers a pair [valid, message]. The message is nlm's output with its trailing
    // newline dropped and its embedded quotes escaped: output Valid "x" becomes "Valid \"x\"".
    EXPECT_EQ(run_invoke({"check_notebooklm_auth"}).stdout_text, "ok [true,\"Valid \\\"x\\\"\"]\n");
    EXPECT_EQ(run_invoke({"disconnect_notebooklm_auth"}).stdout_text, "ok null\n");
    EXPECT_EQ(read_file_text(home.log_file()), "");

    // fake_nlm rewrites the script in the same home, so later calls see the new answers, while the
    // log file keeps accumulating across the three runs.
    fake_nlm(home, "*) echo busy; exit 2;;");
    EXPECT_EQ(run_invoke({"disconnect_notebooklm_auth"}).stdout_text, "ok null\n");
    EXPECT_NE(read_file_text(home.log_file()).find("[WARN] NotebookLM profile delete failed: busy"),
              std::string::npos);

    fake_nlm(home, "*) exit 0;;");
    EXPECT_EQ(run_invoke({"disconnect_notebooklm_auth"}).stdout_text, "ok null\n");
    EXPECT_NE(read_file_text(home.log_file()).find("[INFO] Deleted NotebookLM default profile"),
              std::string::npos);
}

fs::path claude_config(const TempHome& home) {
    // Built under the temp home in the layout the command writes to; backups_of and the assertions
    // depend on this path matching.
    return home.path() / "Library/Application Support/Claude/claude_desktop_config.json";
}

// Any entry in the config's folder whose name contains ".json.backup." counts as a backup. The
// folder must exist, or directory_iterator throws.
std::vector<fs::path> backups_of(const fs::path& config) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(config.parent_path())) {
        if (entry.path().filename().string().find(".json.backup.") != std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

TEST(RemoveManagedEntries, OnlyListedKeysGo) {
    TempHome home;
    const fs::path config = claude_config(home);
    // The command answers with the config path as a JSON string, including when there is no config
    // at all.
    std::string quoted = nlohmann::json(config.string()).dump();

    // With neither a config nor settings, nothing is created, not even the config's parent folder.
    InvokeResult missing = run_invoke({"remove_managed_entries"});
    EXPECT_EQ(missing.stdout_text, "ok " + quoted + "\n");
    EXPECT_FALSE(fs::exists(config.parent_path()));

    // managed_server_keys names what may be removed: quorvel-ai and notion go, the user's own
    // "mine" stays.
    write_file(home.app_data() / "tavrin-settings.json",
               R"({"companions":{"notion":true},"managed_server_keys":["quorvel-ai","notion"]})");
    const std::string before =
        R"({"mcpServers":{"quorvel-ai":{"command":"a"},"notion":{"command":"b"},"mine":{"command":"c"}},"zeta":1,"alpha":[2]})";
    write_file(config, before);
    InvokeResult removed = run_invoke({"remove_managed_entries"});
    EXPECT_EQ(removed.stdout_text, "ok " + quoted + "\n");
    // The rewritten file lists keys in sorted order with two-space indentation and a trailing
    // newline. The unrelated top-level keys zeta and alpha survive the rewrite.
    EXPECT_EQ(read_file_text(config),
              "{\n  \"alpha\": [\n    2\n  ],\n  \"mcpServers\": {\n    \"mine\": {\n      "
              "\"command\": \"c\"\n    }\n  },\n  \"zeta\": 1\n}\n");
    auto backups = backups_of(config);
    ASSERT_EQ(backups.size(), 1u);
    // Exactly one backup is made, and it holds the original bytes, not a reformatted copy.
    EXPECT_EQ(read_file_text(backups[0]), before);
}

TEST(RemoveManagedEntries, InvalidConfigKeepsFileAfterBackup) {
    TempHome home;
    const fs::path config = claude_config(home);
    // The trailing comma makes the file invalid JSON. The backup is still written, and the file
    // itself is left untouched.
    write_file(config, "{\"mcpServers\": {},}");
    InvokeResult result = run_invoke({"remove_managed_entries"});
    EXPECT_EQ(result.exit_code, 1);
    // rfind with position 0 only matches at the start, so this asserts the payload begins with the
    // error prefix.
    EXPECT_EQ(result.payload().rfind("\"Invalid Claude Desktop config JSON: ", 0), 0u);
    EXPECT_EQ(read_file_text(config), "{\"mcpServers\": {},}");
    EXPECT_EQ(backups_of(config).size(), 1u);
}

// Counts every direct entry, files and folders alike, without recursing; used to detect a
// temporary file left behind.
size_t entry_count(const fs::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

constexpr const char* kSettingsText = R"({"companions":{"notion":true}})";
constexpr const char* kConfigText = R"({"mcpServers":{"quorvel-ai":{"command":"old"}}})";

// A usable runtime, the settings (kSettingsText) and Claude Desktop's config (kConfigText)
// in `home`, all of it nobody's.
void give_files_to_nobody(const TempHome& home) {
    write_usable_runtime(home.app_data() / "runtime/node");
    write_file(home.app_data() / "tavrin-settings.json", kSettingsText);
    write_file(claude_config(home), kConfigText);
    // Runs after the writes, so all three files already exist when the home is handed over.
    hand_home_to_nobody(home);
}

// The folder may be open to the user while the file itself is not: such a file is left as
// it is, with no backup, whichever command would replace it. Root still writes it.
TEST(FilePermissions, FileTheUserMayNotWriteIsNotReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    struct Case {
        const char* name;
        std::vector<std::string> command;
        bool settings_file;  // else Claude Desktop's config
        bool owned_by_root;  // else the user's own file with mode 0444
    };
    const std::vector<std::string> save_selections = {"save_selections",
                                                      R"({"selections":{"companions":{}}})"};
    // Each command and file pair is tried twice: once with a root-owned 0644 file that nobody can
    // read but not write, and once with nobody's own file at 0444.
    const Case cases[] = {
        {"save read-only config", {"save_quorvel_config"}, false, false},
        {"save root's config", {"save_quorvel_config"}, false, true},
        {"remove from read-only config", {"remove_managed_entries"}, false, false},
        {"remove from root's config", {"remove_managed_entries"}, false, true},
        {"read-only settings", save_selections, true, false},
        {"root's settings", save_selections, true, true},
    };
    for (const Case& c : cases) {
        TempHome home;
        ASSERT_NO_FATAL_FAILURE(give_files_to_nobody(home));
        const fs::path settings = home.app_data() / "tavrin-settings.json";
        const fs::path config = claude_config(home);
        const fs::path file = c.settings_file ? settings : config;
        if (c.owned_by_root) {
            ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
            ::chmod(file.c_str(), 0644);
        } else {
            ::chmod(file.c_str(), 0444);
        }
        const std::string text = c.settings_file ? kSettingsText : kConfigText;
        // The entry count before the refused run; any temporary file the command left behind would
        // raise it.
        const size_t entries = entry_count(file.parent_path());

        InvokeResult refused = run_invoke(c.command, as_nobody);
        // Exit code 77 is treated as the build folder being closed to nobody, so the test is
        // skipped rather than failed.
        if (refused.exit_code == 77) GTEST_SKIP() << "the build folder is closed to other users";
        EXPECT_EQ(refused.exit_code, 1) << c.name << ": " << refused.stdout_text;
        // The payload is the OS error text for EACCES, errno 13.
        EXPECT_EQ(refused.payload(), "\"Permission denied (os error 13)\"") << c.name;
        EXPECT_EQ(read_file_text(file), text) << c.name;
        // The config's backups are checked for every row, so a refused settings save must not back
        // up the config either.
        EXPECT_TRUE(backups_of(config).empty()) << c.name;
        EXPECT_EQ(entry_count(file.parent_path()), entries)
            << c.name << ": no temporary file is left";

        // The same command run as root in the same home succeeds and changes the file. This shows
        // the refusal came from permissions, not from the content.
        InvokeResult as_root = run_invoke(c.command);
        EXPECT_EQ(as_root.exit_code, 0) << c.name << ": " << as_root.stdout_text;
        EXPECT_NE(read_file_text(file), text) << c.name;
    }
}

// In a setgid folder a new file gets the folder's group. A save (and the backup it makes)
// keeps the old file's group instead; where the user is no member of that group, the file
// keeps no group bits, so the folder's group never reads a private file.
TEST(FilePermissions, ASaveKeepsTheOldFilesGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other groups";
    constexpr gid_t kFolderGroup = 4343;  // the setgid folder's
    constexpr gid_t kFileGroup = 4242;    // the old file's; nobody is no member of it
    struct Case {
        const char* name;
        std::vector<std::string> command;
        bool settings_file;  // else Claude Desktop's config
        bool as_root;        // root's file of group root, else nobody's of kFileGroup
        gid_t group;         // what the new file (and the backup) has
        unsigned mode;
    };
    const std::vector<std::string> save_selections = {"save_selections",
                                                      R"({"selections":{"companions":{}}})"};
    // Root's own file keeps group 0 and mode 0640. Nobody's file of kFileGroup, a group nobody is
    // not in, ends with the folder's group and mode 0600, with the group bits dropped.
    const Case cases[] = {
        {"root saves the settings", save_selections, true, true, 0, 0640},
        {"root saves the config", {"save_quorvel_config"}, false, true, 0, 0640},
        {"nobody saves the settings", save_selections, true, false, kFolderGroup, 0600},
        {"nobody saves the config", {"save_quorvel_config"}, false, false, kFolderGroup, 0600},
    };
    for (const Case& c : cases) {
        TempHome home;
        ASSERT_NO_FATAL_FAILURE(give_files_to_nobody(home));
        const fs::path settings = home.app_data() / "tavrin-settings.json";
        const fs::path config = claude_config(home);
        const fs::path file = c.settings_file ? settings : config;
        // The folder is nobody's with group kFolderGroup, and 02775 sets setgid, so a new file
        // there gets kFolderGroup by default.
        ASSERT_EQ(::chown(file.parent_path().c_str(), kNobody, kFolderGroup), 0);
        ASSERT_EQ(::chmod(file.parent_path().c_str(), 02775), 0);
        if (c.as_root) {
            ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        } else {
            ASSERT_EQ(::chown(file.c_str(), kNobody, kFileGroup), 0);
        }
        // Every row starts from 0640, so the expected mode shows whether the group bits survived
        // the save.
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

        // Only the nobody rows drop privileges; the root rows run as the test process itself.
        InvokeResult saved = c.as_root ? run_invoke(c.command) : run_invoke(c.command, as_nobody);
        if (saved.exit_code == 77) GTEST_SKIP() << "the build folder is closed to other users";
        ASSERT_EQ(saved.exit_code, 0) << c.name << ": " << saved.stdout_text;
        // A settings save makes no backup, so only the file is checked. A config save adds its
        // single backup, which must carry the same group and mode.
        std::vector<fs::path> written = {file};
        if (!c.settings_file) {
            auto backups = backups_of(config);
            ASSERT_EQ(backups.size(), 1u) << c.name;
            written.push_back(backups[0]);
        }
        for (const fs::path& path : written) {
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
            EXPECT_EQ(info.st_gid, c.group) << c.name << ": " << path.filename();
            // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the
            // file-type bits.
            EXPECT_EQ(info.st_mode & 07777, c.mode) << c.name << ": " << path.filename();
        }
    }
}

// A folder the user may write but not read (0300) cannot be synced. Whatever was renamed or
// linked into it by then stands: the command answers as it would have, with one warning in
// the log naming the folder, and a save makes one backup, not one per retry.
TEST(FilePermissions, AFolderThatCannotBeSyncedOnlyWarns) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    FixtureServer server;
    const std::string top = "node-v22.15.0-darwin-x64";
    // The node binary is 1,000,001 bytes, a size the install row checks exactly, so a partial copy
    // would fail that check.
    const std::string archive = make_tar_gz({
        TarEntry::file(top + "/bin/node", std::string(1'000'001, 'n'), 0755),
        TarEntry::file(top + "/lib/node_modules/npm/bin/npx-cli.js", "// npx"),
    });
    server.serve("/dist/v22.15.0/node-v22.15.0-darwin-x64.tar.gz", archive);
    const std::string uv_path =
        "/astral-sh/uv/releases/latest/download/uv-x86_64-apple-darwin.tar.gz";
    // The fake uv is a script that only touches the two tool binaries in UV_TOOL_BIN_DIR, standing
    // in for a tool install.
    const std::string uv_archive = make_tar_gz({TarEntry::file(
        "uv-x86_64-apple-darwin/uv",
        "#!/bin/sh\ntouch \"$UV_TOOL_BIN_DIR/notebooklm-mcp\" \"$UV_TOOL_BIN_DIR/nlm\"\n")});
    server.serve(uv_path, uv_archive);
    // The checksum file uses the "<hex>  <name>" line format of sha256sum.
    server.serve(uv_path + ".sha256", sha256_hex(uv_archive) + "  uv-x86_64-apple-darwin.tar.gz\n");
    // These overrides point the downloads at the local server and pin the archive checksum. They
    // are placed before every row's command.
    const std::vector<std::string> download_config = {
        "--config", "node_dist_base=" + server.url(), "--config",
        "node_archive_sha256=" + sha256_hex(archive), "--config",
        "uv_release_base=" + server.url("/astral-sh/uv")};
    const auto claude_folder = [](const TempHome& h) { return claude_config(h).parent_path(); };
    const auto app_data = [](const TempHome& h) { return h.app_data(); };
    const auto config_json = [](const TempHome& h) {
        return nlohmann::json::parse(read_file_text(claude_config(h)));
    };
    // lay_out adjusts the home before the hand-over, folder picks the directory made 0300, done
    // checks the command's effect, and backups is the expected number of config backups.
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::function<void(const TempHome&)> lay_out;     // after the usual files
        std::function<fs::path(const TempHome&)> folder;  // the one made 0300
        std::function<bool(const TempHome&)> done;
        size_t backups;
    };
    const Case cases[] = {
        {"save the config", {"save_quorvel_config"}, {}, claude_folder,
         [&](const TempHome& h) {
             // The save has happened once the quorvel-ai command is no longer "old", the value
             // from kConfigText.
             return config_json(h)["mcpServers"]["quorvel-ai"]["command"] != "old";
         },
         1},
        {"remove the managed entries", {"remove_managed_entries"}, {}, claude_folder,
         [&](const TempHome& h) { return !config_json(h)["mcpServers"].contains("quorvel-ai"); },
         1},
        {"save the settings",
         {"save_selections", R"({"selections":{"companions":{"foundry":true}}})"}, {}, app_data,
         [](const TempHome& h) {
             return read_file_text(h.app_data() / "tavrin-settings.json")
                        .find("\"foundry\": true") != std::string::npos;
         },
         0},
        {"install Node.js", {"install_dependencies", R"({"installNotebooklm":false})"},
         [](const TempHome& h) { fs::remove_all(h.app_data() / "runtime/node"); },
         [](const TempHome& h) { return h.app_data() / "runtime"; },
         [](const TempHome& h) {
             return fs::file_size(h.app_data() / "runtime/node/bin/node") == 1'000'001u;
         },
         0},
        {"install uv", {"install_dependencies", R"({"installNotebooklm":true})"},
         [](const TempHome& h) { fs::create_directories(h.app_data() / "runtime/uv"); },
         [](const TempHome& h) { return h.app_data() / "runtime/uv"; },
         [](const TempHome& h) {
             return fs::exists(h.app_data() / "runtime/uv/uv") &&
                    fs::exists(h.app_data() / "bin/notebooklm-mcp");
         },
         0},
        {"migrate legacy app data", {"--setup", "detect_platform"},
         [](const TempHome& h) {
             // Runtime and settings are removed and a legacy nlm is placed, so the migration has
             // something to copy and settings to create.
             fs::remove_all(h.app_data() / "runtime");
             fs::remove(h.app_data() / "tavrin-settings.json");
             write_file(h.path() / "Library/Application Support/ai.quorvelhq.companion/bin/nlm",
                        "nlm");
         },
         app_data,
         [](const TempHome& h) {
             return read_file_text(h.app_data() / "bin/nlm") == "nlm" &&
                    fs::exists(h.app_data() / "tavrin-settings.json") &&
                    !fs::exists(h.app_data() / ".legacy-migration-unfinished");
         },
         0},
    };
    for (const Case& c : cases) {
        TempHome home;
        write_usable_runtime(home.app_data() / "runtime/node");
        write_file(home.app_data() / "tavrin-settings.json", kSettingsText);
        write_file(claude_config(home), kConfigText);
        // Runs before the hand-over, so anything lay_out writes is handed to nobody as well.
        if (c.lay_out) c.lay_out(home);
        ASSERT_NO_FATAL_FAILURE(hand_home_to_nobody(home));
        const fs::path folder = c.folder(home);
        // 0300 gives the owner write and search but not read. Entries can still be created or
        // renamed, but the folder cannot be opened for reading, which syncing it needs.
        ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
        std::vector<std::string> args = download_config;
        args.insert(args.end(), c.command.begin(), c.command.end());

        InvokeResult result = run_invoke(args, as_nobody);
        if (result.exit_code == 77) GTEST_SKIP() << "the build folder is closed to other users";
        EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.stdout_text;
        EXPECT_TRUE(c.done(home)) << c.name;
        // One backup for the two config rows and none otherwise. A higher count would mean a retry
        // made another backup.
        EXPECT_EQ(backups_of(claude_config(home)).size(), c.backups) << c.name;
        // The warning must name the chosen folder and the EACCES text. The log is printed on
        // failure to aid diagnosis.
        EXPECT_NE(read_file_text(home.log_file())
                      .find("[WARN] Could not sync the folder " + folder.string() +
                            ": Permission denied (os error 13)\n"),
                  std::string::npos)
            << c.name << ":\n"
            << read_file_text(home.log_file());
    }
}

// The migration copies the legacy files with their permission bits, as the ordinary file
// copy does, also where the user is no member of a file's group; the group is the one a new
// file gets.
TEST(FilePermissions, AMigratedFileKeepsItsPermissionBits) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    constexpr gid_t kStrangeGroup = 4242;  // nobody is no member of it
    TempHome home;
    const fs::path legacy = home.path() / "Library/Application Support/ai.quorvelhq.companion";
    struct Case {
        const char* rel;
        gid_t group;
        unsigned mode;
    };
    // The rows mix a group nobody is not in with nobody's own group. Modes run from 0600 to 0750,
    // including an executable one.
    const Case cases[] = {
        {"tools/shared.txt", kStrangeGroup, 0640},
        {"tools/open.txt", kNobody, 0664},
        {"bin/nlm", kStrangeGroup, 0750},
        {"runtime/private.txt", kNobody, 0600},
    };
    // Each file's content is its own relative path, so the later read confirms that the right file
    // landed at each place.
    for (const Case& c : cases) write_file(legacy / c.rel, c.rel);
    ASSERT_NO_FATAL_FAILURE(hand_home_to_nobody(home));
    for (const Case& c : cases) {
        // Run after the hand-over, so these owners, groups and modes are the ones the migration
        // sees.
        ASSERT_EQ(::chown((legacy / c.rel).c_str(), kNobody, c.group), 0);
        ASSERT_EQ(::chmod((legacy / c.rel).c_str(), c.mode), 0);
    }
    InvokeResult result = run_invoke({"--setup", "detect_platform"}, as_nobody);
    if (result.exit_code == 77) GTEST_SKIP() << "the build folder is closed to other users";
    ASSERT_EQ(result.exit_code, 0) << result.stdout_text;
    for (const Case& c : cases) {
        struct stat info {};
        ASSERT_EQ(::stat((home.app_data() / c.rel).c_str(), &info), 0) << c.rel;
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.rel;
        // Every copy ends with group kNobody, whatever the legacy file's group was, while its mode
        // bits are kept.
        EXPECT_EQ(info.st_gid, kNobody) << c.rel;
        EXPECT_EQ(read_file_text(home.app_data() / c.rel), c.rel);
    }
}

TEST(RestartClaudeDesktop, QuitPauseStart) {
    TempHome home;
    fs::path app = home.path() / "Claude.app";
    // The override points the app path at a folder inside the temp home, which exists only after
    // create_directories below.
    std::string app_config = "claude_app_path=" + app.string();
    // The quit call always exits 1. The later ok null shows a failed quit does not stop the
    // restart.
    home.fake_program("osascript", "echo \"osascript $*\" >> \"$HOME/calls\"\nexit 1\n");

    // Without the app folder the command fails before calling anything, so the calls file stays
    // empty.
    InvokeResult absent = run_invoke({"--config", app_config, "restart_claude_desktop"});
    EXPECT_EQ(absent.payload(), "\"Claude Desktop is not installed.\"");
    EXPECT_EQ(read_file_text(home.path() / "calls"), "");

    fs::create_directories(app);
    home.fake_program("open", "echo \"open $*\" >> \"$HOME/calls\"\nexit 0\n");
    InvokeResult restarted = run_invoke({"--config", app_config, "restart_claude_desktop"});
    EXPECT_EQ(restarted.stdout_text, "ok null\n");
    // The quit is sent through osascript first, then the app is started with open -a.
    EXPECT_EQ(read_file_text(home.path() / "calls"),
              "osascript -e tell application \"Claude\" to quit\nopen -a Claude\n");

    // open kills its own shell with SIGKILL. The command reports that death by a signal as a
    // restart failure.
    home.fake_program("open", "kill -9 $$\n");
    InvokeResult killed = run_invoke({"--config", app_config, "restart_claude_desktop"});
    EXPECT_EQ(killed.payload(), "\"Could not restart Claude Desktop.\"");
}


TEST(SaveConfig, CompanionAndQuorvelEntries) {
    TempHome home;
    write_usable_runtime(home.app_data() / "runtime/node");
    write_file(home.app_data() / "tavrin-settings.json",
               R"({"companions":{"notion":true},"managed_server_keys":["stale"]})");
    // The first save creates the config, so there is no backup and created is true. The stale
    // managed key list is replaced by the keys this save writes.
    InvokeResult saved = run_invoke({"save_companion_config"});
    ASSERT_EQ(saved.exit_code, 0) << saved.stdout_text;
    auto answer = nlohmann::json::parse(saved.payload());
    EXPECT_EQ(answer["config_path"], claude_config(home).string());
    EXPECT_TRUE(answer["backup_path"].is_null());
    EXPECT_EQ(answer["created"], true);
    auto stored = nlohmann::json::parse(read_file_text(home.app_data() / "tavrin-settings.json"));
    EXPECT_EQ(stored["managed_server_keys"], nlohmann::json({"quorvel-ai", "notion"}));
    auto document = nlohmann::json::parse(read_file_text(claude_config(home)));
    EXPECT_TRUE(document["mcpServers"].contains("quorvel-ai"));
    EXPECT_TRUE(document["mcpServers"].contains("notion"));

    // The second save finds the existing config, so it backs it up and reports created as false.
    InvokeResult quorvel = run_invoke({"save_quorvel_config"});
    ASSERT_EQ(quorvel.exit_code, 0) << quorvel.stdout_text;
    auto second = nlohmann::json::parse(quorvel.payload());
    EXPECT_FALSE(second["backup_path"].is_null());
    EXPECT_EQ(second["created"], false);
    std::string log = read_file_text(home.log_file());
    EXPECT_NE(log.find("[INFO] Saving companion MCP configuration"), std::string::npos);
    EXPECT_NE(log.find("[INFO] Saving Quorvel MCP configuration"), std::string::npos);
}

TEST(RepairInstallation, FoundryStepFailureIsQuiet) {
    TempHome home;
    write_usable_runtime(home.app_data() / "runtime/node");
    write_file(home.app_data() / "tavrin-settings.json", R"({"companions":{"foundry":true}})");
    // The release lookup goes to a closed port and fails; the repair still writes the config.
    InvokeResult repaired =
        run_invoke({"--config", "github_api_base=http://127.0.0.1:9", "repair_installation"});
    ASSERT_EQ(repaired.exit_code, 0) << repaired.stdout_text;
    EXPECT_EQ(nlohmann::json::parse(repaired.payload())["created"], true);
    std::string log = read_file_text(home.log_file());
    EXPECT_NE(log.find("[INFO] Running repair installation"), std::string::npos);
    EXPECT_NE(log.find("[INFO] Saving companion MCP configuration"), std::string::npos);
    // No "Failed" anywhere in the log: the failed release lookup is not logged as a failure.
    EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
}

}  // namespace
}  // namespace tavrin::testing
