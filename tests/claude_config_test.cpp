/*
 * Tests the reading, editing, backup and rewriting of the desktop app's JSON config inside a
 * temporary home, along with the companion server entries, the node PATH value, link handling and
 * install detection. Each update test builds inputs that carry fixed node and npx paths. It then
 * calls update_claude_config with one edit function, either apply_quorvel_entry or
 * apply_companion_entries, and checks the written text, the backups, the mode bits and the log.
 * The failure tests check the error prefix and also that the original file and folder are left as
 * they were. Leftover, mode and kill tests look at every entry in the config folder.
 */
#include "claude/claude_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <regex>

#include "lib/log.hpp"
#include "shell/headless/headless_app.hpp"
#include "support/fs.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixed node and npx paths that go into every input set; the expected entries below repeat them
// word for word.
constexpr const char* kNode = "/opt/node/bin/node";
constexpr const char* kNpx = "/opt/node/lib/node_modules/npm/bin/npx-cli.js";

// The config location inside the temporary home; claude_desktop_config_path is expected to resolve
// to the same path.
fs::path config_file(const TempHome& home) {
    return home.path() / "Library/Application Support/Claude/claude_desktop_config.json";
}

// Default settings unless some are given; the companion tool paths keep their defaults.
CompanionConfigInputs inputs_with(TavrinSettings settings = {}) {
    CompanionConfigInputs inputs;
    inputs.settings = std::move(settings);
    inputs.node_path = kNode;
    inputs.npx_cli_path = kNpx;
    return inputs;
}

// Matches siblings whose names start with the file name plus ".backup.", so stamped backups and
// numbered backups are both found and the file itself is not.
std::vector<fs::path> backups_beside(const fs::path& file) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() + ".backup.")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Counts hidden temporary files as well, so a test can show that nothing stray was left behind.
size_t entry_count(const fs::path& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

// Keeps only the permission bits, including setuid, setgid and sticky; if stat fails, info stays
// zeroed and the result is 0.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The PATH value the entries should carry: node's folder, a colon, then this process's PATH, which
// must be set.
std::string path_env() { return std::string("/opt/node/bin:") + std::getenv("PATH"); }

TEST(ClaudeConfigUpdate, FirstUpdateCreatesFolderAndFile) {
    TempHome home;
    LogCapture log;
    auto result = update_claude_config(inputs_with(), apply_quorvel_entry);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->config_path, config_file(home));
    // No file existed before the update, so there was nothing to back up.
    EXPECT_EQ(result->backup_path, std::nullopt);
    EXPECT_TRUE(result->created);
    // Two-space indent, keys sorted at every level and a trailing newline.
    std::string expected = std::string("{\n  \"mcpServers\": {\n    \"quorvel-ai\": {\n") +
                           "      \"args\": [\n        \"" + kNpx + "\",\n        \"-y\",\n" +
                           "        \"mcp-remote\",\n        \"https://mcp.quorvelhq.ai/mcp\",\n" +
                           "        \"--transport\",\n        \"http-only\"\n      ],\n" +
                           "      \"command\": \"" + kNode + "\",\n      \"env\": {\n" +
                           "        \"PATH\": \"" + path_env() + "\"\n      }\n    }\n  }\n}\n";
    EXPECT_EQ(read_file_text(config_file(home)), expected);
    EXPECT_TRUE(backups_beside(config_file(home)).empty());
    EXPECT_THAT(log.text(),
                HasSubstr("Updated Claude Desktop config at " + config_file(home).string()));
}

TEST(ClaudeConfigUpdate, RewriteSortsEveryKeyKeepsOtherMembersAndBacksUp) {
    TempHome home;
    // Holds the int64 minimum, the uint64 maximum, a float, an escaped non-ASCII character, a
    // duplicate key, empty containers, and an old quorvel-ai entry that has an extra member.
    const std::string old_text =
        "{\"zeta\": {\"b\": 1, \"a\": [3, {\"y\": 1.5, \"x\": -9223372036854775808}]},\n"
        " \"mcpServers\": {\"mine\": {\"command\": \"x\", \"env\": {\"b\": \"\\u00e9\", \"A\": "
        "\"2\"}},\n"
        "   \"quorvel-ai\": {\"command\": \"old\", \"extra\": true}},\n"
        " \"PATH\": 18446744073709551615, \"dup\": 1, \"dup\": \"last\", \"empty\": {}, \"list\": "
        "[]}";
    write_file(config_file(home), old_text);
    ::chmod(config_file(home).c_str(), 0640);

    auto result = update_claude_config(inputs_with(), apply_quorvel_entry);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->created);
    ASSERT_TRUE(result->backup_path);
    // The backup keeps the old bytes exactly and the 0640 mode; the rewritten file keeps that mode
    // as well.
    EXPECT_EQ(read_file_text(*result->backup_path), old_text);
    EXPECT_EQ(mode_of(*result->backup_path), 0640u);
    EXPECT_EQ(mode_of(config_file(home)), 0640u);
    EXPECT_EQ(backups_beside(config_file(home)), std::vector<fs::path>{*result->backup_path});
    std::string name = result->backup_path->filename().string();
    // The plain stamp is eight digits for the date and six for the time, with no number suffix
    // when that name is still free.
    EXPECT_TRUE(
        std::regex_match(name, std::regex(R"(claude_desktop_config\.json\.backup\.\d{8}-\d{6})")))
        << name;

    std::string text = read_file_text(config_file(home));
    Json written = Json::parse(text);
    EXPECT_EQ(written["zeta"],
              Json::parse(R"({"a": [3, {"x": -9223372036854775808, "y": 1.5}], "b": 1})"));
    // The uint64 maximum has to come back as an unsigned integer, not as a double or a signed
    // value.
    EXPECT_EQ(written["PATH"].get<uint64_t>(), 18446744073709551615ull);
    // When a key appears twice, the last value wins.
    EXPECT_EQ(written["dup"], "last");
    EXPECT_EQ(written["mcpServers"]["mine"],
              Json::parse(R"({"command": "x", "env": {"A": "2", "b": "é"}})"));
    EXPECT_EQ(written["mcpServers"]["quorvel-ai"]["command"], kNode);
    // The managed entry is replaced as a whole, so its old extra member is gone.
    EXPECT_FALSE(written["mcpServers"]["quorvel-ai"].contains("extra"));
    // Byte order at every level, upper case first; UTF-8 unescaped; empty containers inline.
    std::vector<size_t> at;
    // Records where each key first appears in the text. Sorted positions prove byte order at every
    // level: for example, "PATH" comes before "dup" because upper-case bytes are lower, and inside
    // the env, "A" comes before "b".
    for (const char* key :
         {"\"PATH\"", "\"dup\"", "\"empty\": {}", "\"list\": []", "\"mcpServers\"", "\"mine\"",
          "\"A\": \"2\"", "\"b\": \"é\"", "\"quorvel-ai\"", "\"zeta\"", "\"a\": [", "\"x\": -9",
          "\"y\": 1.5", "\"b\": 1"}) {
        at.push_back(text.find(key));
        EXPECT_NE(at.back(), std::string::npos) << key;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
    // Both extremes are written digit for digit, not in exponent form.
    EXPECT_THAT(text, HasSubstr("-9223372036854775808"));
    EXPECT_THAT(text, HasSubstr("18446744073709551615"));
}

TEST(ClaudeConfigUpdate, FailuresAndWhatTheyLeave) {
    struct Case {
        const char* name;
        std::string content;
        const char* error;  // the answer starts with this
        // How many backups should exist after the failure.
        size_t backups;
    };
    // Valid JSON that is not an object, or whose mcpServers is not an object, is still backed up
    // once before the edit refuses it. Text that does not parse fails before any backup is made.
    const Case cases[] = {
        {"array", "[1, 2]", "Claude Desktop config must be a JSON object.", 1},
        {"string", "\"x\"", "Claude Desktop config must be a JSON object.", 1},
        {"servers null", "{\"mcpServers\": null}", "mcpServers must be an object.", 1},
        {"servers list", "{\"mcpServers\": []}", "mcpServers must be an object.", 1},
        {"empty", "", "Invalid Claude Desktop config JSON: ", 0},
        {"comment", "{\"a\": 1 // note\n}", "Invalid Claude Desktop config JSON: ", 0},
        {"trailing comma", "{\"a\": 1,}", "Invalid Claude Desktop config JSON: ", 0},
        {"trailing text", "{} {}", "Invalid Claude Desktop config JSON: ", 0},
        {"not utf-8", "{\"a\": \"\xff\"}", "stream did not contain valid UTF-8", 0},
        // The whole file counts: neither a NUL byte nor a byte-order mark is JSON.
        {"nul after the value", std::string("{\"a\": 1}") + '\0' + "{\"b\": 2}",
         "Invalid Claude Desktop config JSON: ", 0},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1}", "Invalid Claude Desktop config JSON: ", 0},
    };
    for (const Case& c : cases) {
        TempHome home;
        write_file(config_file(home), c.content);
        auto result = update_claude_config(inputs_with(), apply_companion_entries);
        ASSERT_FALSE(result) << c.name;
        EXPECT_THAT(result.error(), StartsWith(c.error)) << c.name;
        EXPECT_EQ(read_file_text(config_file(home)), c.content) << c.name;
        EXPECT_EQ(backups_beside(config_file(home)).size(), c.backups) << c.name;
    }
}

TEST(ClaudeConfigRead, ReaderMessagesAndOddFiles) {
    TempHome home;
    fs::path file = home.path() / "c.json";
    write_file(file, "{\n  \"a\": 1,\n}");
    auto trailing = read_claude_config(file);
    ASSERT_FALSE(trailing);
    EXPECT_THAT(trailing.error(), StartsWith("Invalid Claude Desktop config JSON: "));
    EXPECT_THAT(trailing.error(), HasSubstr("line 3, column 1"));

    // Deep nesting is refused instead of recursing without bound.
    write_file(file, std::string(100000, '[') + std::string(100000, ']'));
    auto deep = read_claude_config(file);
    ASSERT_FALSE(deep);
    // 128 levels read without error, so the 129th '[' at column 129 is the first one refused, as
    // the next file of exactly 128 confirms.
    EXPECT_EQ(deep.error(),
              "Invalid Claude Desktop config JSON: recursion limit exceeded at line 1, column 129");
    write_file(file, std::string(128, '[') + std::string(128, ']'));
    EXPECT_TRUE(read_claude_config(file));
    // Brackets inside strings, escaped quotes included, open no level.
    write_file(file, "{\"a\": \"\\\\\", \"b\": \"\\\"" + std::string(200, '[') + "\"}");
    EXPECT_TRUE(read_claude_config(file)) << read_file_text(file);

    // A NUL byte ends nothing: the reader names where it stands.
    write_file(file, std::string("{\"a\": 1}\n\n ") + '\0' + " junk");
    EXPECT_EQ(
        read_claude_config(file).error(),
        "Invalid Claude Desktop config JSON: parse error at line 3, column 2: syntax error "
        "while parsing value - invalid literal; last read: '<U+0000>'; expected end of input");
    write_file(file, "\xEF\xBB\xBF{}");
    EXPECT_EQ(read_claude_config(file).error(),
              "Invalid Claude Desktop config JSON: parse error at line 1, column 1: syntax error "
              "while parsing value - invalid literal; last read: '<U+FEFF>'; expected '[', '{', or "
              "a literal");

    // Any JSON value reads; only the edits care that it is an object.
    write_file(file, " 12 ");
    // Whitespace around a bare number is accepted, and the number reads as a Json value.
    EXPECT_EQ(read_claude_config(file), Json(12));

    // OS errors come back as the system's text with the errno number in parentheses.
    EXPECT_EQ(read_claude_config(home.path() / "missing").error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(read_claude_config(home.path()).error(), "Is a directory (os error 21)");
}

// A directory at the config path makes the read fail, and no backup is made.
TEST(ClaudeConfigUpdate, FolderInTheWayOfTheFile) {
    TempHome home;
    fs::create_directories(config_file(home));
    auto result = update_claude_config(inputs_with(), apply_quorvel_entry);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(backups_beside(config_file(home)).empty());
}

// A plain file where the config folder should be makes the update fail, and that file's content is
// kept.
TEST(ClaudeConfigUpdate, FileWhereTheFolderMustGo) {
    TempHome home;
    write_file(config_file(home).parent_path(), "not a folder");
    auto result = update_claude_config(inputs_with(), apply_quorvel_entry);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(read_file_text(config_file(home).parent_path()), "not a folder");
}

// The update writes through the link into its target, keeps the target's other members, and leaves
// the link a link.
TEST(ClaudeConfigUpdate, LinkedFileIsWrittenThroughTheLink) {
    TempHome home;
    fs::path real = home.path() / "dotfiles/claude.json";
    write_file(real, "{\"keep\": 1}");
    fs::create_directories(config_file(home).parent_path());
    fs::create_symlink(real, config_file(home));
    auto result = update_claude_config(inputs_with(), apply_quorvel_entry);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(fs::is_symlink(config_file(home)));
    Json written = Json::parse(read_file_text(real));
    EXPECT_EQ(written["keep"], 1);
    EXPECT_TRUE(written["mcpServers"].contains("quorvel-ai"));
}

// A link to a file that does not exist yet makes that file and stays a link; a loop of
// links changes nothing. The same holds for the settings file.
TEST(LinkedFiles, MissingTargetIsMadeAndLoopFails) {
    TempHome home;
    HeadlessApp app;
    struct Writer {
        const char* name;
        fs::path file;
        std::function<Result<void>()> write;
    };
    // The same link checks run for the config update and for save_settings; each writer is wrapped
    // so that it returns Result<void>.
    const Writer writers[] = {
        {"claude config", config_file(home),
         [] {
             auto result = update_claude_config(inputs_with(), apply_quorvel_entry);
             // Turns the update's result into a plain success or its error text.
             return result ? Result<void>{} : fail(result.error());
         }},
        {"settings", home.app_data() / "tavrin-settings.json",
         [&app] { return save_settings(app, default_settings()); }},
    };
    for (const Writer& w : writers) {
        fs::create_directories(w.file.parent_path());
        // A relative link into a folder that is not there yet.
        const fs::path target = w.file.parent_path() / "elsewhere/deep/real.json";
        // A relative link resolves against the link's own folder, so the target falls under
        // elsewhere/deep, a folder that does not exist yet.
        fs::create_symlink("elsewhere/deep/real.json", w.file);
        auto made = w.write();
        ASSERT_TRUE(made) << w.name << ": " << made.error();
        EXPECT_TRUE(fs::is_symlink(w.file)) << w.name;
        // The missing folders have been created, and the target now holds a JSON object.
        EXPECT_TRUE(Json::parse(read_file_text(target)).is_object()) << w.name;
        // Removed so that the loop case starts from a folder that holds nothing except the links
        // it makes.
        fs::remove(w.file);
        fs::remove_all(w.file.parent_path() / "elsewhere");

        const fs::path other = w.file.parent_path() / "other.json";
        // Two links that point at each other; resolving them fails with ELOOP, error 40.
        fs::create_symlink(other, w.file);
        fs::create_symlink(w.file, other);
        auto looped = w.write();
        ASSERT_FALSE(looped) << w.name;
        EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)") << w.name;
        EXPECT_TRUE(fs::is_symlink(w.file) && fs::is_symlink(other)) << w.name;
        // Only the two links remain: no target, temporary file or backup was created.
        EXPECT_EQ(entry_count(w.file.parent_path()), 2u)
            << w.name << ": nothing besides the two links";
        fs::remove(w.file);
        fs::remove(other);
    }
}

// The stamp a backup made at `when` carries.
std::string stamp_at(std::time_t when) {
    // localtime_r fills a caller-owned tm, and the stamp is in local time.
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[32];
    // The stamp is always 15 characters, such as 20250101-120000, which fits the 32-byte buffer.
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

TEST(ClaudeConfigBackup, NeverReplacesAnEarlierBackup) {
    TempHome home;
    LogCapture log;
    fs::path file = config_file(home);
    write_file(file, "first");
    // Backups of this second and the next exist already, as after earlier saves.
    std::time_t now = std::time(nullptr);
    std::vector<fs::path> earlier;
    // Backups named for this second and the next already exist. Whichever of those seconds the two
    // new backups fall in, the plain name is taken, so a numbered suffix is needed.
    for (std::time_t when : {now, now + 1}) {
        earlier.push_back(file.parent_path() /
                          ("claude_desktop_config.json.backup." + stamp_at(when)));
        write_file(earlier.back(), "earlier");
    }
    auto one = backup_claude_config(file);
    write_file(file, "second");
    auto two = backup_claude_config(file);
    ASSERT_TRUE(one && *one && two && *two);
    // Two backups made within the same second or the next still get distinct names.
    EXPECT_NE(**one, **two);
    for (const fs::path& made : {**one, **two}) {
        std::string name = made.filename().string();
        EXPECT_TRUE(std::regex_match(
            name, std::regex(R"(claude_desktop_config\.json\.backup\.\d{8}-\d{6}-\d+)")))
            << name;
    }
    EXPECT_EQ(read_file_text(**one), "first");
    EXPECT_EQ(read_file_text(**two), "second");
    for (const fs::path& kept : earlier) EXPECT_EQ(read_file_text(kept), "earlier");
    // The log names the first backup's path.
    EXPECT_THAT(log.text(),
                HasSubstr("Backed up Claude config to " + (**one).string()));

    // A missing source counts as success with no backup path, not as an error.
    auto none = backup_claude_config(home.path() / "missing.json");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
}

// A copy that fails or is cut short by a kill never stands under a backup's name.
TEST(ClaudeConfigBackup, NoPartialCopyUnderABackupName) {
    TempHome home;
    const fs::path file = config_file(home);
    const std::string content(4096, 'x');
    write_file(file, content);
    // A file-size limit stops the copy after 16 bytes: ignored, the write fails; left to its
    // default, the signal ends the process in the middle of the copy.
    auto backup_with_limit = [&](void (*on_limit)(int)) {
        // fork keeps the signal setting and the file-size limit inside the child process.
        pid_t child = fork();
        if (child == 0) {
            signal(SIGXFSZ, on_limit);
            // Soft and hard limits of 16 bytes, well below the 4096-byte content.
            rlimit limit{16, 16};
            setrlimit(RLIMIT_FSIZE, &limit);
            auto made = backup_claude_config(file);
            // The child exits with 0 only when the backup fails with the EFBIG text, error 27; any
            // other outcome exits with 1.
            _exit(!made && made.error() == "File too large (os error 27)" ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    };

    // With SIGXFSZ ignored, the write fails, and the code's cleanup must leave only the config
    // file.
    int failed = backup_with_limit(SIG_IGN);
    EXPECT_TRUE(WIFEXITED(failed) && WEXITSTATUS(failed) == 0);
    EXPECT_EQ(entry_count(file.parent_path()), 1u)
        << "neither a backup nor a temporary file is left";

    // With the default action, the child dies from SIGXFSZ during the copy; nothing may stand
    // under a backup name, and the original stays whole.
    int killed = backup_with_limit(SIG_DFL);
    EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGXFSZ);
    EXPECT_TRUE(backups_beside(file).empty());
    EXPECT_EQ(read_file_text(file), content);

    // The next backup is whole under the ordinary name.
    auto made = backup_claude_config(file);
    // The next backup is complete and is the only one, so the killed copy left no backup behind.
    ASSERT_TRUE(made && *made);
    EXPECT_EQ(read_file_text(**made), content);
    EXPECT_EQ(backups_beside(file).size(), 1u);
}

// A private config (it may hold keys in its servers' "env") is never readable by others
// during a save: neither its temporary file nor its backup's.
TEST(ClaudeConfigUpdate, PrivateConfigStaysOwnerOnlyWhileSaved) {
    TempHome home;
    // Under umask 022, newly created files would commonly get 0644, so a 0600 result shows the
    // mode comes from the config and not from the default.
    ScopedUmask mask(022);
    const fs::path file = config_file(home);
    write_file(file, R"({"mcpServers": {"mine": {"command": "x", "env": {"KEY": "secret"}}}})");
    ::chmod(file.c_str(), 0600);
    // Collects the temporary files written while this object is in scope, with their modes, and
    // take returns them.
    TempFileWrites writes;
    auto result = update_claude_config(inputs_with(), apply_quorvel_entry);
    const std::vector<TempFileWrites::Written> written = writes.take();
    ASSERT_TRUE(result && result->backup_path);
    // One temporary file for the backup copy and one for the new config.
    ASSERT_EQ(written.size(), 2u) << "the backup's copy and the new file";
    for (const auto& [temp, mode] : written) {
        EXPECT_EQ(temp.parent_path(), file.parent_path());
        EXPECT_EQ(mode, 0600u) << temp;
    }
    EXPECT_EQ(mode_of(*result->backup_path), 0600u);
    EXPECT_EQ(mode_of(file), 0600u);
    // Only the config and its backup remain.
    EXPECT_EQ(entry_count(file.parent_path()), 2u) << "no temporary file is left";
}

// Temporary files of saves and backups killed long ago go; fresh ones may be another
// instance's save in progress and stay, as do other files' and other names.
TEST(ClaudeConfigUpdate, OldLeftoversOfKilledSavesGo) {
    TempHome home;
    const fs::path file = config_file(home);
    write_file(file, "{}");
    const fs::path folder = file.parent_path();
    const auto now = fs::file_time_type::clock::now();
    struct Leftover {
        const char* name;
        std::chrono::minutes age;
        bool stays;
    };
    // Config and backup temporary files with a 16-hex-digit id, whether the stamp is plain or
    // numbered, go once they are 11 or more minutes old. At 9 minutes they stay. Another file's
    // temporary file, a short id or a malformed stamp stays at any age.
    const Leftover leftovers[] = {
        {".claude_desktop_config.json.0123456789abcdef.tmp", std::chrono::minutes(11), false},
        {".claude_desktop_config.json.backup.20250101-120000.0123456789abcdef.tmp",
         std::chrono::minutes(60), false},
        {".claude_desktop_config.json.backup.20250101-120000-2.0123456789abcdef.tmp",
         std::chrono::minutes(11), false},
        {".claude_desktop_config.json.fedcba9876543210.tmp", std::chrono::minutes(9), true},
        {".claude_desktop_config.json.backup.20250101-120000.fedcba9876543210.tmp",
         std::chrono::minutes(9), true},
        {".other.json.0123456789abcdef.tmp", std::chrono::minutes(60), true},
        {".claude_desktop_config.json.0123.tmp", std::chrono::minutes(60), true},
        {".claude_desktop_config.json.backup.x.0123456789abcdef.tmp", std::chrono::minutes(60),
         true},
    };
    for (const Leftover& leftover : leftovers) {
        write_file(folder / leftover.name, "partial");
        // Backdates each file by its age, measured on the file clock.
        fs::last_write_time(folder / leftover.name, now - leftover.age);
    }
    auto result = update_claude_config(inputs_with(), apply_quorvel_entry);
    ASSERT_TRUE(result) << result.error();
    for (const Leftover& leftover : leftovers) {
        EXPECT_EQ(fs::exists(folder / leftover.name), leftover.stays) << leftover.name;
    }
}

// The four flags fill companions in the order the aggregate declares them, matching the parameter
// names.
TavrinSettings with_companions(bool notebooklm, bool foundry, bool notion, bool obsidian) {
    TavrinSettings settings;
    settings.companions = {notebooklm, foundry, notion, obsidian};
    return settings;
}

TEST(ClaudeConfigEdits, CompanionEntries) {
    TempHome home;
    TavrinSettings settings = with_companions(true, true, true, false);
    // The host is passed on word for word with its spaces, and the port is written as a string.
    settings.foundry.host = " my host ";
    settings.foundry.port = 31415;
    CompanionConfigInputs inputs = inputs_with(settings);
    inputs.notebooklm_mcp_path = "/tools/notebooklm-mcp";
    inputs.foundry_script_path = "/srv/foundry/dist/index.js";
    Json document = Json::parse(R"({"mcpServers": {"obsidian-old": {"command": "kept"}}})");
    // The obsidian companion is not chosen, so the existing obsidian-old entry has to survive.
    auto edited = apply_companion_entries(document, inputs);
    ASSERT_TRUE(edited) << edited.error();
    const Json& servers = (*edited)["mcpServers"];
    EXPECT_EQ(servers["notebooklm-mcp"], Json::parse(R"({"command": "/tools/notebooklm-mcp"})"));
    EXPECT_EQ(servers["notion"],
              (Json{{"command", kNode},
                    {"args", {kNpx, "-y", "mcp-remote", "https://mcp.notion.com/mcp"}},
                    {"env", {{"PATH", path_env()}}}}));
    EXPECT_EQ(servers["foundry-mcp"],
              (Json{{"command", kNode},
                    {"args", {"/srv/foundry/dist/index.js"}},
                    {"env", {{"FOUNDRY_HOST", " my host "}, {"FOUNDRY_PORT", "31415"}}}}));
    EXPECT_EQ(servers["obsidian-old"]["command"], "kept");  // no longer chosen: stays
    // Five entries in all, one more than the four checked above.
    EXPECT_EQ(servers.size(), 5u);

    // Chosen but not found: nothing written, an existing entry left as it was.
    inputs.notebooklm_mcp_path.reset();
    inputs.foundry_script_path.reset();
    Json before = Json::parse(R"({"mcpServers": {"notebooklm-mcp": 1, "foundry-mcp": 2}})");
    auto kept = apply_companion_entries(before, inputs);
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["mcpServers"]["notebooklm-mcp"], 1);
    EXPECT_EQ((*kept)["mcpServers"]["foundry-mcp"], 2);

    // Edits create a missing "mcpServers".
    auto fresh = apply_quorvel_entry(Json::parse(R"({"other": true})"), inputs);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE((*fresh)["mcpServers"].contains("quorvel-ai"));
    EXPECT_EQ((*fresh)["other"], true);
}

TEST(ClaudeConfigEdits, NotionRule) {
    struct Case {
        const char* existing;  // the "notion" member, or null when absent
        bool replaced;
    };
    // Replaced when notion is absent, or when it is an object whose args array has an exact
    // "mcp-remote" and an element containing mcp.notion.com. Kept when it names another server,
    // has a near-miss name, holds args as a string, or is not an object.
    const Case cases[] = {
        {nullptr, true},
        {R"({"command": "node", "args": ["x.js", "-y", "mcp-remote", "https://mcp.notion.com/mcp"]})",
         true},
        {R"({"args": ["mcp-remote", "mcp.notion.com"]})", true},
        {R"({"command": "npx", "args": ["-y", "@notionhq/notion-mcp-server"], "env": {"K": "v"}})",
         false},
        {R"({"args": ["mcp-remote", "https://mcp.example.com/mcp"]})", false},
        {R"({"args": ["mcp-remotes", "https://mcp.notion.com/mcp"]})", false},
        {R"({"args": "mcp-remote https://mcp.notion.com/mcp"})", false},
        {R"(["mcp-remote", "https://mcp.notion.com/mcp"])", false},
        {R"("mine")", false},
    };
    for (const Case& c : cases) {
        Json document = {{"mcpServers", Json::object()}};
        if (c.existing) document["mcpServers"]["notion"] = Json::parse(c.existing);
        auto edited = apply_companion_entries(
            document, inputs_with(with_companions(false, false, true, false)));
        ASSERT_TRUE(edited);
        const Json& notion = (*edited)["mcpServers"]["notion"];
        if (c.replaced) {
            // After a replacement, args[2] is "mcp-remote", following the npx path and "-y".
            EXPECT_EQ(notion["args"][2], "mcp-remote") << (c.existing ? c.existing : "absent");
            EXPECT_EQ(notion["command"], kNode);
        } else {
            EXPECT_EQ(notion, Json::parse(c.existing)) << c.existing;
        }
    }
}

TEST(ClaudeConfigEdits, VaultKeysPackagesAndHomeExpansion) {
    TempHome home;
    TavrinSettings settings = with_companions(false, false, false, true);
    settings.obsidian.prefer_mcpvault = true;
    // Each vault gives a path, an optional name and an optional choice of package; the first vault
    // leaves the choice to prefer_mcpvault.
    settings.obsidian.vaults = {
        {"~/Vaults/Notes", std::nullopt, std::nullopt},
        {"/data/Notes", std::string("Other notes"), false},
        {"/data/Work", std::nullopt, true},
    };
    CompanionConfigInputs inputs = inputs_with(settings);
    inputs.config.mcpvault_package = "@example/mcpvault@latest";
    auto edited = apply_companion_entries(Json::object(), inputs);
    ASSERT_TRUE(edited) << edited.error();
    const Json& servers = (*edited)["mcpServers"];
    auto args_of = [&](const char* key) { return servers[key]["args"]; };
    // The tilde expands to the temporary home, and the package comes from config.mcpvault_package.
    EXPECT_EQ(args_of("obsidian-notes"), (Json{kNpx, "-y", "@example/mcpvault@latest",
                                               (home.path() / "Vaults/Notes").string()}));
    // The second vault's key takes a -2 suffix, and its false choice picks the filesystem server
    // despite the preference.
    EXPECT_EQ(args_of("obsidian-notes-2"),
              (Json{kNpx, "-y", "@modelcontextprotocol/server-filesystem", "/data/Notes"}));
    EXPECT_EQ(args_of("obsidian-work"),
              (Json{kNpx, "-y", "@example/mcpvault@latest", "/data/Work"}));
    EXPECT_EQ(servers["obsidian-work"]["env"]["PATH"], path_env());
    // The expansion works on a copy, so the input settings keep the tilde.
    EXPECT_EQ(inputs.settings.obsidian.vaults[0].path, "~/Vaults/Notes");

    // Without a preference, a vault that does not choose gets the filesystem server.
    inputs.settings.obsidian.prefer_mcpvault = false;
    auto plain = apply_companion_entries(Json::object(), inputs);
    ASSERT_TRUE(plain);
    // With the preference off, the first vault falls back to the filesystem server, while the
    // third vault's own true choice still picks the mcpvault package.
    EXPECT_EQ((*plain)["mcpServers"]["obsidian-notes"]["args"][2],
              "@modelcontextprotocol/server-filesystem");
    EXPECT_EQ((*plain)["mcpServers"]["obsidian-work"]["args"][2], "@example/mcpvault@latest");
}

TEST(ClaudeConfigEdits, InvalidUtf8PathsBecomeReplacementCharacters) {
    CompanionConfigInputs inputs = inputs_with();
    // Split into two literals so that "de" is not read as more hex digits of the escape.
    inputs.node_path =
        "/opt/n\xff"
        "de/bin/node";
    auto edited = apply_quorvel_entry(Json::object(), inputs);
    ASSERT_TRUE(edited);
    const Json& entry = (*edited)["mcpServers"]["quorvel-ai"];
    // The invalid byte becomes the replacement character in the command and in the PATH env, so
    // serialization does not throw.
    EXPECT_EQ(entry["command"],
              "/opt/n\xEF\xBF\xBD"
              "de/bin/node");
    EXPECT_THAT(entry["env"]["PATH"].get<std::string>(), StartsWith("/opt/n\xEF\xBF\xBD"
                                                                    "de/bin:"));
    EXPECT_NO_THROW(claude_config_text(*edited));
}

TEST(NodePathEnv, FolderAndPath) {
    TempHome home;
    // A fixed PATH makes the expected values exact.
    setenv("PATH", "/usr/bin:/bin", 1);
    // Examples: "/node" gives "/", "/" gives ".", a bare name gives an empty folder, and a folder
    // containing ':' is dropped, leaving PATH alone.
    EXPECT_EQ(node_path_env("/opt/node/bin/node"), "/opt/node/bin:/usr/bin:/bin");
    EXPECT_EQ(node_path_env("/node"), "/:/usr/bin:/bin");
    EXPECT_EQ(node_path_env("/"), ".:/usr/bin:/bin");
    EXPECT_EQ(node_path_env("node"), ":/usr/bin:/bin");
    EXPECT_EQ(node_path_env("/odd:dir/node"), "/usr/bin:/bin");
    unsetenv("PATH");
    // With PATH unset, the folder is followed by a colon and nothing else, and a dropped folder
    // gives an empty string.
    EXPECT_EQ(node_path_env("/opt/node/bin/node"), "/opt/node/bin:");
    EXPECT_EQ(node_path_env("/odd:dir/node"), "");
}

TEST(ClaudeConfigEdits, RemoveManagedKeys) {
    // A key that is not present is skipped without error.
    std::vector<std::string> keys{"quorvel-ai", "notion", "absent"};
    auto removed = remove_managed_keys(
        Json::parse(R"({"mcpServers": {"quorvel-ai": 1, "notion": 2, "mine": 3}, "x": 4})"), keys);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, Json::parse(R"({"mcpServers": {"mine": 3}, "x": 4})"));
    // A document with no mcpServers, a null one, or an array comes back unchanged.
    for (const char* unchanged :
         {R"({"x": 1})", R"({"mcpServers": null})", R"({"mcpServers": [1]})"}) {
        EXPECT_EQ(remove_managed_keys(Json::parse(unchanged), keys), Json::parse(unchanged))
            << unchanged;
    }
    // Only a document that is not an object is an error.
    EXPECT_EQ(remove_managed_keys(Json::array(), keys).error(),
              "Claude Desktop config must be a JSON object.");
}

TEST(ClaudeConfigEdits, CompanionsInConfig) {
    struct Case {
        const char* document;
        bool notebooklm, foundry, notion, obsidian;
    };
    // A flag is set by the key's presence, whatever its value. Any key starting with "obsidian-",
    // even "obsidian-" alone, counts for obsidian; "obsidian" and "Notion" do not match. A
    // non-object gives all flags false.
    const Case cases[] = {
        {R"({"mcpServers": {"obsidian-": {}}})", false, false, false, true},
        {R"({"mcpServers": {"notebooklm-mcp": null, "foundry-mcp": 1, "notion": "x", "obsidian-a": 2}})",
         true, true, true, true},
        {R"({"mcpServers": {"obsidian": {}, "Notion": {}, "quorvel-ai": {}}})", false, false, false,
         false},
        {R"({"mcpServers": ["notion"]})", false, false, false, false},
        {R"(["notion"])", false, false, false, false},
    };
    for (const Case& c : cases) {
        CompanionFlags flags = companions_in_config(Json::parse(c.document));
        EXPECT_EQ(flags.notebooklm, c.notebooklm) << c.document;
        EXPECT_EQ(flags.foundry, c.foundry) << c.document;
        EXPECT_EQ(flags.notion, c.notion) << c.document;
        EXPECT_EQ(flags.obsidian, c.obsidian) << c.document;
    }
}

TEST(ClaudeDesktopDetection, AnyFileAtTheAppPathAndOneLogLine) {
    TempHome home;
    HeadlessApp app;
    // Points detection at a path inside the temporary home.
    app.mutable_config().claude_app_path = (home.path() / "Claude.app").string();
    EXPECT_FALSE(claude_desktop_installed(app));
    // Any file at the path counts, not just a folder.
    write_file(home.path() / "Claude.app", "");  // a plain file counts
    EXPECT_TRUE(claude_desktop_installed(app));
    EXPECT_EQ(claude_desktop_config_path(), config_file(home));
}

TEST(ClaudeDesktopDetection, LogLineForms) {
    TempHome home;
    LogCapture log;
    log_claude_detection(true, "executable candidate", fs::path("/Applications/Claude.app"));
    log_claude_detection(false, "no Claude Desktop install signals", std::nullopt);
    const std::string text = log.text();
    // Found lines name the method and the path; not-found lines give the reason in parentheses.
    EXPECT_THAT(text, HasSubstr("] [INFO] Claude Desktop found via executable candidate at "
                                "/Applications/Claude.app\n"));
    EXPECT_THAT(
        text, HasSubstr("] [INFO] Claude Desktop not found (no Claude Desktop install signals)\n"));
}

}  // namespace
}  // namespace tavrin::testing

namespace tavrin::testing {
namespace {

TEST(CompanionConfigInputs, GathersWhatTheChosenCompanionsNeed) {
    TempHome home;
    // PATH holds only the temporary bin folder, so the machine's own node cannot be found.
    setenv("PATH", home.bin().c_str(), 1);  // no node of the machine's own
    HeadlessApp app;
    app.mutable_config().notion_mcp_url = "https://notion.example/mcp";
    // With no runtime installed yet, gathering the inputs fails.
    EXPECT_EQ(companion_config_inputs(app).error(), "Node.js runtime is not available.");

    // Installs a runtime under app data; the node and npx paths are expected beneath it.
    fs::path node = home.app_data() / "runtime/node";
    write_usable_runtime(node);
    // Empty placeholder files are enough for the tool lookups.
    write_file(home.app_data() / "bin/notebooklm-mcp", "");
    fs::path server = home.app_data() / "tools/foundry-mcp/dist";
    write_file(server / "index.js", "");
    write_file(server / "backend.bundle.cjs", "");

    auto defaults = companion_config_inputs(app);
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ(defaults->node_path, node / "bin/node");
    EXPECT_EQ(defaults->npx_cli_path, node / "lib/node_modules/npm/bin/npx-cli.js");
    EXPECT_EQ(defaults->notebooklm_mcp_path, std::nullopt);  // not chosen: not looked up
    EXPECT_EQ(defaults->foundry_script_path, std::nullopt);
    // Config values such as notion_mcp_url are copied into the inputs.
    EXPECT_EQ(defaults->config.notion_mcp_url, "https://notion.example/mcp");

    // Once the settings choose these two companions, the tool paths are looked up and found.
    write_file(home.app_data() / "tavrin-settings.json",
               R"({"companions": {"notebooklm": true, "foundry": true}})");
    auto chosen = companion_config_inputs(app);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->notebooklm_mcp_path, home.app_data() / "bin/notebooklm-mcp");
    EXPECT_EQ(chosen->foundry_script_path, server / "index.js");

    // A settings file that does not parse makes gathering fail with the settings file's name in
    // the error.
    write_file(home.app_data() / "tavrin-settings.json", "{");
    EXPECT_THAT(companion_config_inputs(app).error(), StartsWith("Invalid tavrin-settings.json: "));
}

}  // namespace
}  // namespace tavrin::testing
