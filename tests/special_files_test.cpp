// Special files where the program expects its files: a FIFO nobody writes to and a link to
// /dev/zero. Every command that reads or writes such a place answers at once, and the
// special file stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "signin/oauth.hpp"
#include "support/test_env.hpp"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kQuorvelUrl = "https://mcp.quorvelhq.ai/mcp";

enum class Special { Fifo, DevZero };

void make_special(const fs::path& path, Special kind) {
    fs::create_directories(path.parent_path());
    if (kind == Special::Fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    } else {
        fs::create_symlink("/dev/zero", path);
    }
}

bool still_special(const fs::path& path, Special kind) {
    std::error_code error;
    if (kind == Special::Fifo) return fs::is_fifo(fs::symlink_status(path, error));
    return fs::is_symlink(fs::symlink_status(path, error)) &&
           fs::read_symlink(path, error) == "/dev/zero";
}

std::string not_regular(const fs::path& path) {
    return "err " + nlohmann::json("Not a regular file: " + path.string()).dump() + "\n";
}

TEST(SpecialFiles, EveryReaderAndWriterAnswersAtOnceAndLeavesThem) {
    struct Case {
        const char* name;
        std::function<fs::path(const TempHome&)> place;
        std::vector<std::string> command;
        // The answer, given the special file's path.
        std::function<std::string(const fs::path&)> answer;
        // The stale lock is removed as any unreadable lock is; everything else stays.
        bool stays = true;
    };
    auto settings = [](const TempHome& home) { return home.app_data() / "tavrin-settings.json"; };
    auto config = [](const TempHome& home) {
        return home.path() / "Library/Application Support/Claude/claude_desktop_config.json";
    };
    auto log = [](const TempHome& home) { return home.log_file(); };
    auto auth_file = [](const char* suffix) {
        return [suffix](const TempHome& home) {
            return home.path() / ".mcp-auth/mcp-remote-0.1.0" /
                   (endpoint_digest(kQuorvelUrl) + suffix);
        };
    };
    auto fixed = [](std::string text) { return [text](const fs::path&) { return text; }; };
    const Case cases[] = {
        {"load the settings", settings, {"get_selections"}, not_regular},
        {"save the settings", settings,
         {"save_selections", R"({"selections":{"companions":{}}})"}, not_regular},
        {"remove entries from Claude's config", config, {"remove_managed_entries"}, not_regular},
        {"Obsidian's vault list",
         [](const TempHome& home) {
             return home.path() / "Library/Application Support/obsidian/obsidian.json";
         },
         {"detect_obsidian_vaults"}, fixed("ok []\n")},
        {"Foundry's options",
         [](const TempHome& home) {
             return home.path() / "Library/Application Support/FoundryVTT/Config/options.json";
         },
         {"check_foundry_data_detected"}, fixed("ok [false,null]\n")},
        {"a sign-in token", auth_file("_tokens.json"), {"check_quorvel_oauth"},
         fixed(std::string("ok [false,\"Connect your account for ") + kQuorvelUrl +
               " to store OAuth tokens locally.\"]\n")},
        {"a sign-in lock", auth_file("_lock.json"), {"--setup", "detect_platform"},
         fixed("ok \"macos\"\n"), false},
        {"append to the log", log, {"--setup", "detect_platform"}, fixed("ok \"macos\"\n")},
        {"read the log", log, {"get_logs"}, not_regular},
        {"read the log's tail", log, {"get_log_tail", R"({"offset":0})"}, not_regular},
    };
    for (const Case& c : cases) {
        for (Special kind : {Special::Fifo, Special::DevZero}) {
            const std::string name =
                std::string(c.name) + (kind == Special::Fifo ? " (FIFO)" : " (/dev/zero)");
            TempHome home;
            const fs::path place = c.place(home);
            make_special(place, kind);
            const size_t entries = std::distance(fs::directory_iterator(place.parent_path()),
                                                 fs::directory_iterator());

            auto running = start_invoke(c.command);
            auto result = running->wait(10s);
            ASSERT_TRUE(result) << name << ": no answer";
            EXPECT_EQ(result->stdout_text, c.answer(place)) << name;
            if (c.stays) {
                EXPECT_TRUE(still_special(place, kind)) << name;
                // No backup, no temporary file, no file in its place.
                EXPECT_EQ(std::distance(fs::directory_iterator(place.parent_path()),
                                        fs::directory_iterator()),
                          static_cast<long>(entries))
                    << name;
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(place))) << name;
            }
        }
    }
}

}  // namespace
}  // namespace tavrin::testing
