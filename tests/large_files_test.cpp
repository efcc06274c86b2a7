// Files far larger than any the program writes, where it expects its own: sparse files of
// zero bytes (valid UTF-8), which take no disk space. Under an address-space limit smaller
// than the file, every command that reads one answers at once and leaves it as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace tavrin::testing
