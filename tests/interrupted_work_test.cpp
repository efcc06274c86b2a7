// Work killed half-way: tavrin-invoke is killed with SIGKILL while it unpacks Node.js, writes
// uv or copies the legacy app data; what it leaves never passes for whole, and the next run
// repairs or finishes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "deps/runtime.hpp"
#include "support/archive_builder.hpp"
#include "support/digest.hpp"
#include "support/http_server.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::FixtureServer;
using testing::make_tar_gz;
using testing::read_file_text;
using testing::TarEntry;
using testing::TempHome;
using testing::write_file;

const std::string kTop = "node-v22.15.0-darwin-x64";
constexpr int kPackageFiles = 3000;
constexpr size_t kBigFile = 48u << 20;

std::string package_file(int index) { return fmt::format("lib/pkg/f{:04}", index); }
std::string package_text(int index) { return fmt::format("file {} ", index) + std::string(200, 'p'); }

/// True for the names that copies and writes in progress go by.
bool is_temporary_name(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.starts_with(".staging-") || (name.starts_with('.') && name.ends_with(".tmp"));
}

/// Whether `rel` exists under `folder` itself or under one of its folders (a staging folder
/// or the real one).
bool written(const fs::path& folder, const std::string& rel) {
    if (fs::exists(folder / rel)) return true;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (fs::exists(it->path() / rel)) return true;
    }
    return false;
}

/// Whether a file whose name holds `name` has bytes in `folder`, under its name or not.
bool being_written(const fs::path& folder, const std::string& name) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code size_error;
        if (it->path().filename().string().find(name) != std::string::npos &&
            it->is_regular_file(size_error) && it->file_size(size_error) > 0) {
            return true;
        }
    }
    return false;
}

/// Every file under `root` that is not under a temporary name, relative to it.
std::vector<fs::path> files_under_real_names(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (is_temporary_name(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root));
    }
    return files;
}

/// Every temporary name under `root`.
std::vector<fs::path> temporary_names(const fs::path& root) {
    std::vector<fs::path> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (is_temporary_name(it->path())) names.push_back(it->path());
    }
    return names;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

/// One home with a fixture server for both downloads and a legacy app data folder.
struct Scene {
    TempHome home;
    FixtureServer server;
    fs::path app = home.app_data();
    fs::path legacy = home.path() / "Library/Application Support/ai.quorvelhq.companion";
    std::vector<std::string> config;

    void serve_node() {
        std::vector<TarEntry> entries = {
            TarEntry::file(kTop + "/bin/node", std::string(2'000'001, 'n'), 0755),
            TarEntry::file(kTop + "/lib/node_modules/npm/bin/npx-cli.js", "// npx"),
        };
        for (int i = 0; i < kPackageFiles; ++i) {
            entries.push_back(TarEntry::file(kTop + "/" + package_file(i), package_text(i)));
        }
        std::string archive = make_tar_gz(entries);
        server.serve("/dist/v22.15.0/node-v22.15.0-darwin-x64.tar.gz", archive);
        config = {"--config", "node_dist_base=" + server.url(), "--config",
                  "node_archive_sha256=" + sha256_hex(archive)};
    }
    void serve_uv() {
        const std::string path =
            "/astral-sh/uv/releases/latest/download/uv-x86_64-apple-darwin.tar.gz";
        std::string archive = make_tar_gz({TarEntry::file("uv-x86_64-apple-darwin/uv", uv_program())});
        server.serve(path, archive);
        server.serve(path + ".sha256", sha256_hex(archive) + "  uv-x86_64-apple-darwin.tar.gz\n");
        config = {"--config", "uv_release_base=" + server.url("/astral-sh/uv")};
    }
    /// A uv that installs the two tools, made large by a comment.
    static std::string uv_program() {
        return "#!/bin/sh\ntouch \"$UV_TOOL_BIN_DIR/notebooklm-mcp\" \"$UV_TOOL_BIN_DIR/nlm\"\n"
               "exit 0\n#" +
               std::string(kBigFile, 'u') + "\n";
    }
    void lay_out_legacy() {
        write_file(legacy / "runtime/node/bin/node", std::string(kBigFile, 'n'));
        for (int i = 0; i < 1000; ++i) {
            write_file(legacy / "runtime/node" / package_file(i), package_text(i));
        }
        write_file(legacy / "bin/nlm", "#!/bin/sh\n");
        write_file(legacy / "tools/notebooklm/tool.txt", "tool");
        write_file(home.path() / "Library/Application Support/Claude/claude_desktop_config.json",
                   R"({"mcpServers":{"notion":{}}})");
    }

    /// The node runtime under its real name is either not usable or whole.
    void expect_no_partial_runtime(const char* name) const {
        const fs::path node = app / "runtime/node";
        for (const fs::path& rel : files_under_real_names(node)) {
            if (rel.string().starts_with("lib/pkg/")) {
                const int index = std::stoi(rel.filename().string().substr(1));
                EXPECT_EQ(read_file_text(node / rel), package_text(index)) << name << ": " << rel;
            }
        }
        if (node_runtime_usable(node)) {
            EXPECT_TRUE(fs::exists(node / package_file(kPackageFiles - 1)))
                << name << ": a usable runtime is whole";
        }
    }
    void expect_whole_runtime(const char* name) const {
        const fs::path node = app / "runtime/node";
        EXPECT_TRUE(node_runtime_usable(node)) << name;
        EXPECT_EQ(fs::file_size(node / "bin/node"), 2'000'001u) << name;
        for (int i = 0; i < kPackageFiles; ++i) {
            if (read_file_text(node / package_file(i)) != package_text(i)) {
                ADD_FAILURE() << name << ": " << package_file(i) << " is not whole";
                break;
            }
        }
        EXPECT_EQ(temporary_names(app / "runtime"), std::vector<fs::path>{}) << name;
    }
    /// uv under its real name is whole and executable, or not there.
    void expect_no_partial_uv(const char* name) const {
        const fs::path uv = app / "runtime/uv/uv";
        if (!fs::exists(uv)) return;
        EXPECT_EQ(fs::file_size(uv), uv_program().size()) << name;
        EXPECT_EQ(mode_of(uv), 0755u) << name;
    }
    /// Every migrated file under its real name is a whole copy of its legacy file.
    void expect_whole_copies(const char* name) const {
        for (const char* folder : {"runtime", "bin", "tools"}) {
            for (const fs::path& rel : files_under_real_names(app / folder)) {
                const fs::path source = legacy / folder / rel;
                ASSERT_EQ(fs::file_size(app / folder / rel), fs::file_size(source)) << name << ": " << rel;
                if (fs::file_size(source) < 4096) {
                    EXPECT_EQ(read_file_text(app / folder / rel), read_file_text(source)) << name << ": " << rel;
                }
            }
        }
    }
    void expect_finished_migration(const char* name) const {
        for (const char* folder : {"runtime", "bin", "tools"}) {
            EXPECT_EQ(files_under_real_names(app / folder).size(),
                      files_under_real_names(legacy / folder).size())
                << name << ": " << folder;
        }
        expect_whole_copies(name);
        EXPECT_EQ(temporary_names(app), std::vector<fs::path>{}) << name;
        EXPECT_FALSE(fs::exists(app / ".legacy-migration-unfinished")) << name;
        EXPECT_NE(read_file_text(app / "tavrin-settings.json").find("\"notion\": true"),
                  std::string::npos)
            << name;
    }
};

enum class Work { Node, Uv, Migration };

TEST(InterruptedWork, AKillAtAnyPointLeavesNothingHalfWrittenAndTheNextRunFinishes) {
    struct Case {
        const char* name;
        Work work;
        std::function<bool(const Scene&)> kill_when;
    };
    const Case cases[] = {
        {"node: first file unpacked", Work::Node,
         [](const Scene& s) { return written(s.app / "runtime", "bin/node"); }},
        {"node: npm unpacked, packages under way", Work::Node,
         [](const Scene& s) { return written(s.app / "runtime", package_file(200)); }},
        {"node: near the end", Work::Node,
         [](const Scene& s) { return written(s.app / "runtime", package_file(2900)); }},
        {"uv: while it is written", Work::Uv,
         [](const Scene& s) { return written(s.app / "runtime/uv", "uv"); }},
        {"migration: while the big node is copied", Work::Migration,
         [](const Scene& s) { return being_written(s.app / "runtime/node/bin", "node"); }},
        {"migration: runtime packages under way", Work::Migration,
         [](const Scene& s) { return fs::exists(s.app / "runtime/node" / package_file(300)); }},
        {"migration: bin copied", Work::Migration,
         [](const Scene& s) { return fs::exists(s.app / "bin/nlm"); }},
    };
    for (const Case& c : cases) {
        Scene s;
        std::vector<std::string> args;
        switch (c.work) {
            case Work::Node:
                s.serve_node();
                args = {"install_dependencies", R"({"installNotebooklm":false})"};
                break;
            case Work::Uv:
                testing::write_usable_runtime(s.app / "runtime/node");
                s.serve_uv();
                args = {"install_dependencies", R"({"installNotebooklm":true})"};
                break;
            case Work::Migration:
                s.lay_out_legacy();
                args = {"--setup", "detect_platform"};
                break;
        }
        std::vector<std::string> full = s.config;
        full.insert(full.end(), args.begin(), args.end());

        auto running = testing::start_invoke(full);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool killed = false;
        while (std::chrono::steady_clock::now() < give_up) {
            if (c.kill_when(s)) {
                killed = ::kill(running->pid(), SIGKILL) == 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        auto ended = running->wait(std::chrono::seconds(10));
        ASSERT_TRUE(ended) << c.name;
        if (!killed) {
            ADD_FAILURE() << c.name << ": the point was never reached";
            continue;
        }

        switch (c.work) {
            case Work::Node: s.expect_no_partial_runtime(c.name); break;
            case Work::Uv: s.expect_no_partial_uv(c.name); break;
            case Work::Migration: s.expect_whole_copies(c.name); break;
        }

        testing::InvokeResult again = testing::run_invoke(full);
        if (again.exit_code != 0) {
            ADD_FAILURE() << c.name << ": the next run failed: " << again.stdout_text;
            continue;
        }
        switch (c.work) {
            case Work::Node:
                EXPECT_NE(again.payload().find("\"node_ready\":true"), std::string::npos) << c.name;
                s.expect_whole_runtime(c.name);
                break;
            case Work::Uv:
                EXPECT_NE(again.payload().find("\"notebooklm_ready\":true"), std::string::npos)
                    << c.name << again.payload();
                ASSERT_TRUE(fs::exists(s.app / "runtime/uv/uv")) << c.name;
                s.expect_no_partial_uv(c.name);
                EXPECT_EQ(temporary_names(s.app / "runtime"), std::vector<fs::path>{}) << c.name;
                break;
            case Work::Migration: s.expect_finished_migration(c.name); break;
        }
    }
}

// What a kill during the migration's save of the settings leaves: the marker, every file
// copied, and the settings' temporary file. The next start finishes and leaves no temporary
// file behind.
TEST(InterruptedWork, AMigrationKilledWhileSavingItsSettingsIsFinished) {
    Scene s;
    s.lay_out_legacy();
    fs::create_directories(s.app);
    for (const char* folder : {"runtime", "bin", "tools"}) {
        fs::copy(s.legacy / folder, s.app / folder, fs::copy_options::recursive);
    }
    write_file(s.app / ".legacy-migration-unfinished", "");
    write_file(s.app / ".tavrin-settings.json.0123456789abcdef.tmp", "{\"compan");

    testing::InvokeResult again = testing::run_invoke({"--setup", "detect_platform"});
    ASSERT_EQ(again.exit_code, 0) << again.stdout_text;
    s.expect_finished_migration("settings cut short");
}

/// True when process `pid` waits for a file lock that another process holds.
bool waits_for_lock(int pid) {
    std::istringstream locks(read_file_text("/proc/locks"));
    const std::string id = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find(" -> ") != std::string::npos && line.find(id) != std::string::npos) {
            return true;
        }
    }
    return false;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Two starts at once with legacy app data to migrate: the second waits for the first's
// migration and then finds it finished, or finishes it when the first was killed. Whichever
// start is killed, and when, nothing stands half-written under a real name, and the next
// start brings over every file and the settings.
TEST(InterruptedWork, TwoStartsMigrateOneAtATimeAndAKillOfEitherLosesNothing) {
    enum class Then { BothGoOn, KillFirst, KillSecond, KillFirstThenSecond };
    struct Case {
        const char* name;
        Then then;
        size_t migrations;  // the starts that ran a migration, the last start's included
    };
    const Case cases[] = {
        {"both go on", Then::BothGoOn, 1},
        {"the first is killed while the second waits", Then::KillFirst, 2},
        {"the second is killed while it waits", Then::KillSecond, 1},
        {"the first is killed, then the second while it copies", Then::KillFirstThenSecond, 3},
    };
    const std::vector<std::string> args = {"--setup", "detect_platform"};
    const std::string migrating = "[INFO] Migrating legacy app data from ";
    constexpr auto kLimit = std::chrono::seconds(60);
    for (const Case& c : cases) {
        Scene s;
        s.lay_out_legacy();
        auto first = testing::start_invoke(args);
        // The first start is held in the middle of its copy of the big file.
        ASSERT_TRUE(testing::within(kLimit, [&] {
            return being_written(s.app / "runtime/node/bin", "node");
        })) << c.name;
        ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
        auto second = testing::start_invoke(args);
        EXPECT_TRUE(testing::within(kLimit, [&] { return waits_for_lock(second->pid()); }))
            << c.name << ": the second start does not wait for the first";

        std::optional<testing::InvokeResult> survivor;
        switch (c.then) {
            case Then::BothGoOn: {
                ::kill(first->pid(), SIGCONT);
                auto first_end = first->wait(kLimit);
                ASSERT_TRUE(first_end) << c.name;
                EXPECT_EQ(first_end->exit_code, 0) << c.name << ": " << first_end->stdout_text;
                survivor = second->wait(kLimit);
                break;
            }
            case Then::KillFirst:
                ::kill(first->pid(), SIGKILL);
                ASSERT_TRUE(first->wait(kLimit)) << c.name;
                survivor = second->wait(kLimit);
                break;
            case Then::KillSecond:
                ::kill(second->pid(), SIGKILL);
                ASSERT_TRUE(second->wait(kLimit)) << c.name;
                ::kill(first->pid(), SIGCONT);
                survivor = first->wait(kLimit);
                break;
            case Then::KillFirstThenSecond:
                ::kill(first->pid(), SIGKILL);
                ASSERT_TRUE(first->wait(kLimit)) << c.name;
                // The second start takes the first's leftovers away, logs its migration and
                // copies the big file again, which the first never finished.
                EXPECT_TRUE(testing::within(kLimit, [&] {
                    return count_of(read_file_text(s.home.log_file()), migrating) == 2 &&
                           being_written(s.app / "runtime/node/bin", "node");
                })) << c.name;
                ::kill(second->pid(), SIGKILL);
                ASSERT_TRUE(second->wait(kLimit)) << c.name;
                s.expect_whole_copies(c.name);
                EXPECT_TRUE(fs::is_regular_file(s.app / ".legacy-migration-unfinished"))
                    << c.name << ": the migration is still marked unfinished";
                break;
        }
        if (survivor) {
            EXPECT_EQ(survivor->exit_code, 0) << c.name << ": " << survivor->stdout_text;
            s.expect_finished_migration(c.name);
        }
        testing::InvokeResult next = testing::run_invoke(args);
        EXPECT_EQ(next.exit_code, 0) << c.name << ": " << next.stdout_text;
        s.expect_finished_migration(c.name);
        EXPECT_EQ(count_of(read_file_text(s.home.log_file()), migrating), c.migrations)
            << c.name << ": a start that finds the migration finished does not migrate";
    }
}

// A migration that fails while a second start waits for it: the first answers the error, and
// the second finds the migration over and goes on without migrating.
TEST(InterruptedWork, AStartThatWaitsForAFailingMigrationGoesOn) {
    Scene s;
    s.lay_out_legacy();
    ASSERT_EQ(::mkfifo((s.legacy / "bin/fifo").c_str(), 0644), 0);
    const std::vector<std::string> args = {"--setup", "detect_platform"};
    constexpr auto kLimit = std::chrono::seconds(60);
    auto first = testing::start_invoke(args);
    // The first start is held in the middle of its copy of runtime, before it meets the FIFO.
    ASSERT_TRUE(testing::within(kLimit, [&] {
        return being_written(s.app / "runtime/node/bin", "node");
    }));
    ASSERT_EQ(::kill(first->pid(), SIGSTOP), 0);
    auto second = testing::start_invoke(args);
    EXPECT_TRUE(testing::within(kLimit, [&] { return waits_for_lock(second->pid()); }))
        << "the second start does not wait for the first";
    ::kill(first->pid(), SIGCONT);

    auto first_end = first->wait(kLimit);
    ASSERT_TRUE(first_end);
    EXPECT_EQ(first_end->exit_code, 1);
    EXPECT_EQ(first_end->payload(),
              "\"Failed to setup app: Not a regular file: " + (s.legacy / "bin/fifo").string() +
                  "\"");
    auto second_end = second->wait(kLimit);
    ASSERT_TRUE(second_end);
    EXPECT_EQ(second_end->exit_code, 0) << second_end->stdout_text;
    EXPECT_EQ(count_of(read_file_text(s.home.log_file()), "Migrating legacy app data"), 1u)
        << "the second start does not migrate";
    EXPECT_FALSE(fs::exists(s.app / ".legacy-migration-unfinished"));
    EXPECT_FALSE(fs::exists(s.app / "tavrin-settings.json"));
}

}  // namespace
}  // namespace tavrin
