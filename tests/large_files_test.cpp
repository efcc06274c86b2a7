// Files far larger than any the program writes, where it expects its own: sparse files of
// zero bytes (valid UTF-8), which take no disk space. Under an address-space limit smaller
// than the file, every command that reads one answers at once and leaves it as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "signin/oauth.hpp"
#include "support/input_cases.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

constexpr off_t kHugeLength = off_t{3} << 30;
// Less than the huge file: reading it whole would fail to allocate.
constexpr rlim_t kAddressSpaceLimit = 2'000'000'000;

void limit_address_space() {
    const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(70);
}

void make_huge(const fs::path& path) {
    write_file(path, "");
    ASSERT_EQ(::truncate(path.c_str(), kHugeLength), 0) << path;
}

off_t length_of(const fs::path& path) {
    std::error_code error;
    return static_cast<off_t>(fs::file_size(path, error));
}

TEST(LargeFiles, EveryReaderAnswersAtOnceAndLeavesThem) {
    auto too_large = [](const fs::path& path) {
        return err_line("File is too large to read: " + path.string());
    };
    std::vector<InputCase> cases = unreadable_input_cases(too_large);
    cases.push_back({"settings before Claude's config", settings_file, {"save_quorvel_config"},
                     too_large});
    cases.push_back({"change Claude's config", claude_config_file, {"save_quorvel_config"},
                     too_large});
    for (const InputCase& c : cases) {
        TempHome home;
        write_usable_runtime(home.app_data() / "runtime/node");
        const fs::path place = c.place(home);
        make_huge(place);
        const size_t entries = std::distance(fs::directory_iterator(place.parent_path()),
                                             fs::directory_iterator());

        auto running = start_invoke(c.command, limit_address_space);
        auto result = running->wait(10s);
        ASSERT_TRUE(result) << c.name << ": no answer";
        EXPECT_EQ(result->stdout_text, c.answer(place)) << c.name << result->stderr_text;
        if (c.stays) {
            EXPECT_EQ(length_of(place), kHugeLength) << c.name;
            // No backup, no temporary file, no file in its place.
            EXPECT_EQ(std::distance(fs::directory_iterator(place.parent_path()),
                                    fs::directory_iterator()),
                      static_cast<long>(entries))
                << c.name;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(place))) << c.name;
        }
    }
}

// The log only grows, so it is never refused: past what one answer carries, both log
// commands answer its last part from a line start, and its whole length as the offset.
TEST(LargeFiles, TheLogIsAnsweredFromItsLastPart) {
    TempHome home;
    const fs::path log = home.log_file();
    make_huge(log);
    // The hole is one endless line of zero bytes; two lines follow it.
    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << "[INFO] the end of the long line\n[INFO] last\n";
    }
    const uint64_t length = static_cast<uint64_t>(length_of(log));
    auto tail = [&](const std::string& content) {
        return "ok " +
               nlohmann::ordered_json{{"content", content}, {"offset", length}, {"path", log.string()}}
                   .dump() +
               "\n";
    };
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"get_logs"}, tail("[INFO] last\n")},
        {{"get_log_tail", R"({"offset":0})"}, tail("[INFO] last\n")},
        {{"get_log_tail", fmt::format(R"({{"offset":{}}})", kHugeLength)},
         tail("[INFO] the end of the long line\n[INFO] last\n")},
    };
    for (const auto& [command, answer] : cases) {
        auto running = start_invoke(command, limit_address_space);
        auto result = running->wait(10s);
        ASSERT_TRUE(result) << command[0] << ": no answer";
        EXPECT_EQ(result->stdout_text, answer) << command[0];
    }
    EXPECT_EQ(static_cast<uint64_t>(length_of(log)), length);
}

// A document nested deeper than any real one, just under the size cap: the reader stops at
// the first level too deep instead of building the whole tree (and failing to take it apart).
TEST(LargeFiles, ADeeplyNestedDocumentIsRefusedAtTheFirstLevelTooDeep) {
    constexpr size_t kLevels = size_t{30} << 20;
    const std::string deep = std::string(kLevels, '[') + std::string(kLevels, ']');
    const struct {
        const char* place;
        const char* command;
        std::string answer;
    } cases[] = {
        {"Claude/claude_desktop_config.json", "remove_managed_entries",
         err_line("Invalid Claude Desktop config JSON: recursion limit exceeded at line 1, column 129")},
        {"obsidian/obsidian.json", "detect_obsidian_vaults", "ok []\n"},
        {"FoundryVTT/Config/options.json", "check_foundry_data_detected", "ok [false,null]\n"},
    };
    for (const auto& c : cases) {
        TempHome home;
        const fs::path place = home.path() / "Library/Application Support" / c.place;
        write_file(place, deep);
        auto running = start_invoke({c.command}, limit_address_space);
        auto result = running->wait(10s);
        ASSERT_TRUE(result) << c.place << ": no answer";
        EXPECT_EQ(result->stdout_text, c.answer) << c.place << result->stderr_text;
        EXPECT_EQ(static_cast<size_t>(length_of(place)), deep.size()) << c.place;
    }
}

// Every reader of JSON from outside the program, with the command that reads it.
struct JsonReaderCase {
    const char* name;
    std::function<fs::path(const TempHome&)> place;
    std::vector<std::string> command;
    /// The answer when the memory runs out while the document is read.
    std::string short_of_memory;
    /// The file stays where it is (a lock is removed however it reads).
    bool stays = true;
};

std::vector<JsonReaderCase> json_reader_cases() {
    const std::string panic = err_line("task panicked with message \"std::bad_alloc\"");
    auto support = [](const char* rest) {
        return [rest](const TempHome& home) {
            return home.path() / "Library/Application Support" / rest;
        };
    };
    auto auth_file = [](const char* suffix) {
        return [suffix](const TempHome& home) {
            return home.path() / ".mcp-auth/mcp-remote-0.1.0" /
                   (endpoint_digest(kInputCaseUrl) + suffix);
        };
    };
    return {
        {"the settings", settings_file, {"get_selections"}, panic},
        {"Claude's config", claude_config_file, {"remove_managed_entries"}, panic},
        {"obsidian.json", support("obsidian/obsidian.json"), {"detect_obsidian_vaults"}, panic},
        {"options.json", support("FoundryVTT/Config/options.json"),
         {"check_foundry_data_detected"}, panic},
        {"a token file", auth_file("_tokens.json"), {"check_quorvel_oauth"}, panic},
        // Read by the setup hook, where nothing would answer for a panic: the lock counts as
        // unreadable, and the start goes on.
        {"a lock file", auth_file("_lock.json"), {"--setup", "detect_platform"},
         "ok \"macos\"\n", false},
        // Read by the legacy migration, where it only gives the companions: unread, they
        // stay off and the start goes on.
        {"Claude's config, migrating",
         [](const TempHome& home) {
             write_file(home.path() / "Library/Application Support/ai.quorvelhq.companion/bin/nlm",
                        "#!/bin/sh\n");
             return claude_config_file(home);
         },
         {"--setup", "detect_platform"}, "ok \"macos\"\n"},
    };
}

// One document that every reader reads to an answer of its own: `entries` small objects side
// by side, then a token for the token file and the one field the settings require.
std::string many_small_objects(size_t entries, const char* object) {
    std::string text = "{\"mcpServers\":{";
    text.reserve(entries * (12 + std::strlen(object)) + 64);
    for (size_t i = 0; i < entries; ++i) {
        text += fmt::format("{}\"s{:07}\":{}", i == 0 ? "" : ",", i, object);
    }
    return text + "},\"access_token\":\"token\",\"companions\":{}}";
}

// A reader that looks back over what it has read for every object it ends takes quadratic
// time: 200,000 entries (3.6 MB) then take minutes. Each reader answers them as it answers
// three, well within the bound (a hang detector, not a measure of speed).
TEST(LargeFiles, ManySmallObjectsAreReadAsFewAre) {
    const std::string few = many_small_objects(3, "{\"n\":0}");
    const std::string many = many_small_objects(200'000, "{\"n\":0}");
    for (const JsonReaderCase& c : json_reader_cases()) {
        TempHome home;
        write_file(c.place(home), few);
        auto answer = start_invoke(c.command)->wait(10s);
        ASSERT_TRUE(answer) << c.name << ": no answer";
        ASSERT_EQ(answer->stdout_text.substr(0, 3), "ok ") << c.name << answer->stderr_text;
        write_file(c.place(home), many);
        auto result = start_invoke(c.command)->wait(60s);
        if (!result) {
            ADD_FAILURE() << c.name << ": no answer in a minute";
            continue;
        }
        EXPECT_EQ(result->stdout_text, answer->stdout_text) << c.name << result->stderr_text;
    }
}

// Memory that runs out halfway through a document (2,000,000 small objects, 28 MB, under a
// 200 MB address space) answers an error: what was built goes without allocating again,
// where the library's own destructor would need a heap stack and, failing to get one
// while the error unwinds, end the program. The file stays as it was.
TEST(LargeFiles, MemoryThatRunsOutWhileADocumentIsReadAnswersAnError) {
    constexpr rlim_t kSmallAddressSpace = 200'000'000;
    const std::string text = many_small_objects(2'000'000, "{}");
    for (const JsonReaderCase& c : json_reader_cases()) {
        TempHome home;
        const fs::path place = c.place(home);
        write_file(place, text);
        auto running = start_invoke(c.command, [] {
            const rlimit limit{kSmallAddressSpace, kSmallAddressSpace};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(70);
        });
        auto result = running->wait(60s);
        if (!result) {
            ADD_FAILURE() << c.name << ": no answer";
            continue;
        }
        EXPECT_EQ(result->stdout_text, c.short_of_memory) << c.name << result->stderr_text;
        EXPECT_EQ(result->exit_code, c.short_of_memory.starts_with("ok ") ? 0 : 1) << c.name;
        if (c.stays) {
            EXPECT_EQ(read_file_text(place), text) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(place))) << c.name;
        }
    }
}

}  // namespace
}  // namespace tavrin::testing
