#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "support/process.hpp"
#include "support/test_env.hpp"

namespace tavrin {
namespace {

using testing::endless_child;
using testing::list_processes;
using testing::ProcessEntry;
using testing::read_file_text;
using testing::read_pid;
using testing::running_in_group;
using testing::TempHome;
using testing::within;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(RunProcess, CapturesBothLargeOutputsAndTheExitCode) {
    TempHome home;
    // A full pipe buffer's worth and more on standard error before anything on standard
    // output: a reader that drained one stream at a time would stall here.
    home.fake_program("noisy",
                      "head -c 2097152 /dev/zero | tr '\\0' e >&2\n"
                      "head -c 2097152 /dev/zero | tr '\\0' o\n"
                      "exit 3\n");
    auto output = run_process("noisy", {});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->code, 3);
    EXPECT_FALSE(output->success());
    EXPECT_EQ(output->stdout_text, std::string(2 << 20, 'o'));
    EXPECT_EQ(output->stderr_text, std::string(2 << 20, 'e'));
}

TEST(RunProcess, ExitBySignalIsMinusOne) {
    TempHome home;
    home.fake_program("die", "echo partial\nkill -TERM $$\n");
    auto output = run_process("die", {});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->code, -1);
    EXPECT_EQ(output->stdout_text, "partial\n");
}

TEST(RunProcess, ArgumentsStdinWorkingFolderAndEnvironment) {
    TempHome home;
    home.fake_program("probe",
                      "printf '%s|' \"$@\"\n"
                      "if read line; then echo read; else echo eof; fi\n"
                      "pwd\n"
                      "echo \"${TAVRIN_SET-unset} ${TAVRIN_GONE-unset}\"\n");
    setenv("TAVRIN_GONE", "here", 1);
    ProcessOptions options;
    options.cwd = home.path();
    options.env = {{"TAVRIN_SET", "a b"}};
    options.env_remove = {"TAVRIN_GONE"};
    auto output = run_process("probe", {"one", "two words", ""}, options);
    unsetenv("TAVRIN_GONE");
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->code, 0);
    EXPECT_EQ(output->stdout_text,
              "one|two words||eof\n" + home.path().string() + "\na b unset\n");
}

TEST(RunProcess, ProgramIsLookedUpOnTheChildsPath) {
    TempHome home;
    testing::write_file(home.path() / "only/tool", "#!/bin/sh\necho from-child-path\n");
    std::filesystem::permissions(home.path() / "only/tool", std::filesystem::perms::owner_all);
    ProcessOptions options;
    options.env = {{"PATH", (home.path() / "only").string() + ":/usr/bin:/bin"}};
    auto output = run_process("tool", {}, options);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_text, "from-child-path\n");

    // Not on our own PATH, so without the change it is not found.
    EXPECT_EQ(run_process("tool", {}).error(), "No such file or directory (os error 2)");
}

TEST(RunProcess, FailedStartsAnswerTheSystemErrorText) {
    TempHome home;
    testing::write_file(home.path() / "plain", "not executable");
    struct Case {
        std::string program;
        std::optional<std::filesystem::path> cwd;
        std::string expected;
    };
    const Case cases[] = {
        {"tavrin-no-such-program", std::nullopt, "No such file or directory (os error 2)"},
        {(home.path() / "missing").string(), std::nullopt, "No such file or directory (os error 2)"},
        {(home.path() / "plain").string(), std::nullopt, "Permission denied (os error 13)"},
        {"sh", home.path() / "no-folder", "No such file or directory (os error 2)"},
        {"sh", home.path() / "plain", "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        options.cwd = c.cwd;
        auto output = run_process(c.program, {}, options);
        ASSERT_FALSE(output) << c.program;
        EXPECT_EQ(output.error(), c.expected) << c.program;
    }
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The owner stops its children, or is killed: either way each child ends with what it
// started, a child that ignores SIGTERM too.
TEST(OwnedChild, EndsWithItsOwnerWhetherStoppedOrKilled) {
    struct Case {
        const char* name;
        const char* action;
        bool first_ignores_term;
        int exit_code;
        std::vector<std::string> lines;  // sorted
    };
    const std::vector<std::string> stopped = {"ended 1 -1",  "ended 2 -1",  "ended late -1",
                                              "stopped 1",   "stopped 2",   "stopped late"};
    const Case cases[] = {
        {"stopped", "stop", false, 0, stopped},
        {"stopped, one ignoring SIGTERM", "stop", true, 0, stopped},
        {"killed", "die", false, -1, {}},
        {"killed, one ignoring SIGTERM", "die", true, -1, {}},
    };
    for (const Case& c : cases) {
        TempHome home;
        const fs::path first = home.path() / "first.pid";
        const fs::path second = home.path() / "second.pid";
        home.fake_program("first", endless_child(first, c.first_ignores_term));
        home.fake_program("second", endless_child(second, false));
        auto owner = run_process(TAVRIN_PROCESS_OWNER_PATH,
                                 {c.action, first.string(), "first", second.string(), "second"});
        ASSERT_TRUE(owner) << c.name << ": " << owner.error();
        EXPECT_EQ(owner->code, c.exit_code) << c.name << ": " << owner->stderr_text;
        EXPECT_EQ(sorted_lines(owner->stdout_text), c.lines) << c.name;
        for (const fs::path& pid_file : {first, second}) {
            const int group = read_pid(pid_file);
            ASSERT_GT(group, 0) << c.name;
            EXPECT_TRUE(within(5s, [&] { return running_in_group(group).empty(); }))
                << c.name << ": " << pid_file.filename();
            if (group > 0) ::kill(-group, SIGKILL);
        }
    }
}

TEST(OwnedChild, TheTimeLimitEndsTheWholeGroup) {
    for (bool ignores_term : {false, true}) {
        TempHome home;
        const fs::path pid_file = home.path() / "child.pid";
        home.fake_program("endless", endless_child(pid_file, ignores_term));
        ProcessOptions options;
        options.life.time_limit = 1s;
        auto output = run_process("endless", {}, options);
        ASSERT_TRUE(output) << output.error();
        EXPECT_TRUE(output->timed_out) << ignores_term;
        EXPECT_EQ(output->code, -1) << ignores_term;
        EXPECT_EQ(output->stdout_text, "waiting\n") << ignores_term;
        const int group = read_pid(pid_file);
        ASSERT_GT(group, 0);
        EXPECT_TRUE(within(5s, [&] { return running_in_group(group).empty(); })) << ignores_term;
        ::kill(-group, SIGKILL);
    }
    TempHome home;
    home.fake_program("quick", "echo done\n");
    ProcessOptions options;
    options.life.time_limit = 1s;
    auto output = run_process("quick", {}, options);
    ASSERT_TRUE(output) << output.error();
    EXPECT_FALSE(output->timed_out);
    EXPECT_EQ(output->code, 0);
}

// An owned child leads a group of its own; one that is not owned stays in ours.
TEST(OwnedChild, LeadsItsOwnGroupUnlessNotOwned) {
    TempHome home;
    // Field 5 of /proc/PID/stat is the process group; the name "group" holds no blank.
    home.fake_program("group", "echo $$ $(cut -d' ' -f5 /proc/$$/stat)\n");
    for (bool owned : {true, false}) {
        ProcessOptions options;
        options.life.owned = owned;
        auto output = run_process("group", {}, options);
        ASSERT_TRUE(output) << output.error();
        int pid = 0;
        int group = 0;
        std::istringstream(output->stdout_text) >> pid >> group;
        ASSERT_GT(pid, 0) << output->stdout_text;
        EXPECT_EQ(group, owned ? pid : ::getpgrp()) << owned;
    }
}

// The children of this process whose command name is `name`.
std::vector<int> children_named(const std::string& name) {
    std::vector<int> found;
    for (const ProcessEntry& process : list_processes()) {
        if (process.parent == ::getpid() &&
            read_file_text(fs::path("/proc") / std::to_string(process.pid) / "comm") ==
                name + "\n") {
            found.push_back(process.pid);
        }
    }
    return found;
}

// The program has one watcher for all its owned children, and a kill by the program's name
// (killall, pkill, pkill -f) must pass it by.
TEST(OwnedChild, OneWatcherWithANameOfItsOwn) {
    TempHome home;
    const fs::path first = home.path() / "first.pid";
    const fs::path second = home.path() / "second.pid";
    home.fake_program("first", endless_child(first, false));
    home.fake_program("second", endless_child(second, false));
    std::thread run_first([] { (void)run_process("first", {}); });
    std::thread run_second([] { (void)run_process("second", {}); });
    ASSERT_TRUE(within(10s, [&] { return fs::exists(first) && fs::exists(second); }));
    const std::vector<int> watchers = children_named("tavrin-watcher");
    ASSERT_EQ(watchers.size(), 1u);
    const fs::path watcher = fs::path("/proc") / std::to_string(watchers[0]);
    const std::string ours = read_file_text("/proc/self/cmdline");
    const std::string program = fs::path(ours.c_str()).filename().string();
    const std::string its = read_file_text(watcher / "cmdline");
    EXPECT_EQ(its.substr(0, its.find('\0')), "tavrin-watcher");
    EXPECT_EQ(its.find(program), std::string::npos) << its;
    EXPECT_NE(read_file_text("/proc/self/comm"), "tavrin-watcher\n");
    EXPECT_EQ(::getpgid(watchers[0]), watchers[0]) << "out of our process group";

    // It watches the program, not one child: it stays once the children have ended.
    ::kill(-read_pid(first), SIGKILL);
    ::kill(-read_pid(second), SIGKILL);
    run_first.join();
    run_second.join();
    EXPECT_EQ(children_named("tavrin-watcher"), watchers);
}

TEST(SpawnDetached, RunsWithoutWaiting) {
    TempHome home;
    auto marker = home.path() / "marker";
    auto release = home.path() / "release";
    // The child waits for the release file, so the call can only return without waiting.
    home.fake_program("later", "while [ ! -e \"$2\" ]; do sleep 0.02; done\ntouch \"$1\"\n");
    ASSERT_TRUE(spawn_detached("later", {marker.string(), release.string()}));
    EXPECT_FALSE(std::filesystem::exists(marker));
    testing::write_file(release, "");
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(spawn_detached("tavrin-no-such-program", {}).error(),
              "No such file or directory (os error 2)");
}

TEST(SpawnDetached, GLibWordingNamesTheProgram) {
    TempHome home;
    auto failed = spawn_detached("tavrin-no-such-program", {}, SpawnErrorText::GLib);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("tavrin-no-such-program"), std::string::npos) << failed.error();
    EXPECT_NE(failed.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavrin
