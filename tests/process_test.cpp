#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string_view>
#include <chrono>
#include <sstream>
#include <thread>

#include "support/fs.hpp"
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

// The children of `parent` (this process unless given) whose command name is `name`;
// `live` leaves out those that have ended and wait to be reaped.
std::vector<int> children_named(const std::string& name, int parent = ::getpid(),
                                bool live = false) {
    std::vector<int> found;
    for (const ProcessEntry& process : list_processes()) {
        if (process.parent == parent && !(live && process.state == 'Z') &&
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

std::mutex& warnings_lock = *new std::mutex;
std::vector<std::string>& warnings_seen = *new std::vector<std::string>;
void keep_warning(std::string_view message) {
    std::lock_guard lock(warnings_lock);
    warnings_seen.emplace_back(message);
}
std::vector<std::string> warnings_so_far() {
    std::lock_guard lock(warnings_lock);
    return warnings_seen;
}

// A watcher that dies is replaced at once, under the same name, with a warning.
TEST(OwnedChild, AWatcherThatDiesIsReplaced) {
    TempHome home;
    {
        std::lock_guard lock(warnings_lock);
        warnings_seen.clear();
    }
    const fs::path pid_file = home.path() / "child.pid";
    home.fake_program("endless", endless_child(pid_file, false));
    // Whatever the test ends with, the child ends, its run is joined and the sink goes back.
    struct Scene {
        const fs::path& pid_file;
        std::thread run;
        ~Scene() {
            if (const int group = read_pid(pid_file); group > 0) ::kill(-group, SIGKILL);
            run.join();
            set_support_warning_sink(nullptr);
        }
    } scene{pid_file, {}};
    set_support_warning_sink(keep_warning);
    scene.run = std::thread([] { (void)run_process("endless", {}); });
    ASSERT_TRUE(within(10s, [&] { return fs::exists(pid_file); }));
    const std::vector<int> first = children_named("tavrin-watcher");
    ASSERT_EQ(first.size(), 1u);

    ::kill(first[0], SIGKILL);
    std::vector<int> second;
    EXPECT_TRUE(within(5s, [&] {
        second = children_named("tavrin-watcher", ::getpid(), true);
        return second.size() == 1 && second != first;
    })) << "no new watcher";
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(::getpgid(second[0]), second[0]);
    // The warning comes once the old watcher has been reaped, just after the new one starts.
    EXPECT_TRUE(within(5s, [] { return !warnings_so_far().empty(); }));
    EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(first[0]))) << "not reaped";
    EXPECT_EQ(warnings_so_far(),
              std::vector<std::string>{
                  "The child watcher (process " + std::to_string(first[0]) +
                  ") was ended by signal 9; a new one (process " + std::to_string(second[0]) +
                  ") watches the owned children still running (1)"});
}

// process_owner with faults injected through LD_PRELOAD: the faults, and every signal sent
// (by the program and by its watcher, which is forked from it) logged to `kill_log`.
std::vector<std::pair<std::string, std::string>> faults(const char* fault, const fs::path& kill_log) {
    return {{"LD_PRELOAD", TAVRIN_FAULT_SHIM_PATH}, {fault, "1"}, {"TAVRIN_KILL_LOG", kill_log}};
}

// True once no watcher is left of a process_owner whose environment names `kill_log`.
bool owners_watcher_gone(const fs::path& kill_log) {
    return within(10s, [&] {
        for (const ProcessEntry& process : list_processes()) {
            const fs::path entry = fs::path("/proc") / std::to_string(process.pid);
            if (process.state != 'Z' && read_file_text(entry / "comm") == "tavrin-watcher\n" &&
                read_file_text(entry / "environ").find(kill_log.string()) != std::string::npos)
                return false;
        }
        return true;
    });
}

// A start that cannot get what it needs besides the spawn fails before the child exists, with
// the system's error text: nothing runs on, and when the program is then killed its watcher
// signals no one.
TEST(OwnedChild, AStartThatFailsHalfWayLeavesNoChildAndNoWatchedReach) {
    struct Case {
        const char* name;
        const char* fault;
        const char* limit;  // the child's time limit in seconds, 0 for none
        bool endless;       // else a child that ends at once
        const char* answer;
    };
    const Case cases[] = {
        {"the time limit's thread", "TAVRIN_FAIL_THREADS", "60", true,
         "ended once Resource temporarily unavailable (os error 11)\n"},
        {"the report pipe", "TAVRIN_FAIL_REPORT_PIPE", "0", false,
         "ended once Too many open files (os error 24)\n"},
    };
    for (const Case& c : cases) {
        TempHome home;
        const fs::path pid_file = home.path() / "child.pid";
        const fs::path kill_log = home.path() / "kills";
        home.fake_program("child", c.endless ? endless_child(pid_file, false)
                                             : "echo $$ > '" + pid_file.string() + "'\n");
        ProcessOptions options;
        options.env = faults(c.fault, kill_log);
        auto owner = run_process(TAVRIN_PROCESS_OWNER_PATH, {"once", c.limit, "child"}, options);
        ASSERT_TRUE(owner) << c.name << ": " << owner.error();
        EXPECT_EQ(owner->stdout_text, c.answer) << c.name << ": " << owner->stderr_text;
        EXPECT_EQ(owner->code, -1) << c.name << ": killed at its end";
        const int child = fs::exists(pid_file) ? read_pid(pid_file) : 0;
        EXPECT_EQ(child, 0) << c.name << ": the child started";
        if (child > 0) {
            EXPECT_TRUE(within(5s, [&] { return running_in_group(child).empty(); }))
                << c.name << ": the child outlived its owner";
            ::kill(-child, SIGKILL);
        }
        // The owner's watcher (its environment names the kill log) ends with it, having
        // signalled no one.
        EXPECT_TRUE(owners_watcher_gone(kill_log)) << c.name;
        EXPECT_EQ(read_file_text(kill_log), "") << c.name;
    }
}

// Children that end at once, some before their spawn has returned: each is forgotten by the
// id it reported itself, so once they have all ended the program's end reaches no one,
// whoever has taken their ids since.
TEST(OwnedChild, ChildrenThatEndAtOnceAreAllForgotten) {
    TempHome home;
    const fs::path kill_log = home.path() / "kills";
    ProcessOptions options;
    options.env = {{"LD_PRELOAD", TAVRIN_FAULT_SHIM_PATH}, {"TAVRIN_KILL_LOG", kill_log}};
    auto owner = run_process(TAVRIN_PROCESS_OWNER_PATH, {"quick", "400", "true"}, options);
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(owner->stdout_text, "ran 400\n") << owner->stderr_text;
    EXPECT_EQ(owner->code, 0);
    EXPECT_TRUE(owners_watcher_gone(kill_log));
    EXPECT_EQ(read_file_text(kill_log), "") << "signals sent at the program's end";
}

// A process_owner in "storm" mode, run on a thread: an endless owned child, and `threads`
// threads starting quick owned children until the test calls quiet().
class StormOwner {
  public:
    StormOwner(TempHome& home, int threads,
               std::vector<std::pair<std::string, std::string>> env = {})
        : pid_file_(home.path() / "storm.pid"),
          quiet_file_(home.path() / "quiet"),
          warn_file_(home.path() / "warnings") {
        home.fake_program("endless", endless_child(pid_file_, false));
        ProcessOptions options;
        options.env = std::move(env);
        run_ = std::thread([this, threads, options] {
            (void)run_process(TAVRIN_PROCESS_OWNER_PATH,
                                  {"storm", std::to_string(threads), pid_file_.string(),
                                   "endless", "true", quiet_file_.string(),
                                   warn_file_.string()},
                                  options);
        });
        if (within(10s, [&] { return fs::exists(pid_file_); })) {
            group_ = read_pid(pid_file_);
            for (const ProcessEntry& process : list_processes()) {
                if (process.pid == group_) owner_ = process.parent;
            }
        }
    }
    ~StormOwner() {
        if (owner_ > 0) ::kill(owner_, SIGKILL);
        if (group_ > 0) ::kill(-group_, SIGKILL);
        run_.join();
    }
    StormOwner(const StormOwner&) = delete;
    StormOwner& operator=(const StormOwner&) = delete;

    bool started() const { return owner_ > 0 && group_ > 0; }
    int pid() const { return owner_; }
    /// Its watchers; with `live` false, those that wait to be reaped too.
    std::vector<int> watchers(bool live = true) const {
        return children_named("tavrin-watcher", owner_, live);
    }
    void quiet() const { testing::write_file(quiet_file_, ""); }
    /// The watcher's warnings so far, one a line.
    std::string warnings() const { return read_file_text(warn_file_); }
    void kill_owner() {
        ::kill(owner_, SIGKILL);
        owner_ = 0;
        run_.join();
        run_ = std::thread([] {});
    }
    /// True once nothing of the endless child's group runs.
    bool child_gone() const {
        return within(5s, [&] { return running_in_group(group_).empty(); });
    }

  private:
    fs::path pid_file_;
    fs::path quiet_file_;
    fs::path warn_file_;
    int owner_ = 0;
    int group_ = 0;
    std::thread run_;
};

// Kills the owner's watcher, waits for a live one other than it and answers it (0: none came).
int kill_watcher_and_wait(const StormOwner& owner, std::chrono::milliseconds limit) {
    const std::vector<int> before = owner.watchers();
    if (before.size() != 1) return 0;
    ::kill(before[0], SIGKILL);
    int found = 0;
    within(limit, [&] {
        const std::vector<int> now = owner.watchers();
        found = now.size() == 1 && now != before ? now[0] : 0;
        return found != 0;
    });
    return found;
}

// The threads of `pid` that wait in poll on one descriptor with no time limit: the thread
// that notices a dead watcher.
std::vector<int> threads_polling_without_limit(int pid) {
    std::vector<int> found;
    std::error_code error;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    for (fs::directory_iterator it(tasks, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        // The system call's number (7 on x86-64, poll) and its arguments, in hexadecimal.
        std::istringstream call(read_file_text(it->path() / "syscall"));
        std::string number, fds, count, timeout;
        call >> number >> fds >> count >> timeout;
        if (number == "7" && count == "0x1" && timeout == "0xffffffff") {
            found.push_back(std::stoi(it->path().filename().string()));
        }
    }
    return found;
}

// Sets the scheduling policy of the threads `tids`; what they fork starts with the default one.
void schedule_threads(const std::vector<int>& tids, int policy) {
    const sched_param none{};
    for (int tid : tids) ::sched_setscheduler(tid, policy | SCHED_RESET_ON_FORK, &none);
}

// While owned starts replace dying watchers (each with dup3 onto the channel's number), a
// watcher's death is still noticed at once; and when the program is then killed, its child
// ends with it. The noticing thread runs at idle priority during the storm, so that the
// starts, not it, mostly replace the watchers.
TEST(OwnedChild, EveryDeathOfTheWatcherIsNoticedWhoeverReplacedTheOneBefore) {
    for (int round = 0; round < 4; ++round) {
        TempHome home;
        StormOwner owner(home, 8);
        ASSERT_TRUE(owner.started()) << round;
        std::vector<int> monitor;
        within(5s, [&] {
            monitor = threads_polling_without_limit(owner.pid());
            return monitor.size() == 1;
        });
        schedule_threads(monitor, SCHED_IDLE);
        for (int kill = 0; kill < 30; ++kill) {
            for (int watcher : owner.watchers()) ::kill(watcher, SIGKILL);
            std::this_thread::sleep_for(1ms);
        }
        owner.quiet();
        schedule_threads(monitor, SCHED_OTHER);
        std::this_thread::sleep_for(200ms);
        // A watcher runs before the quiet kill, whoever started it.
        ASSERT_TRUE(within(5s, [&] { return owner.watchers().size() == 1; })) << round;
        EXPECT_NE(kill_watcher_and_wait(owner, 3s), 0) << round << ": not replaced";
        owner.kill_owner();
        EXPECT_TRUE(owner.child_gone()) << round << ": the child outlived the program";
    }
}

// A replacement that cannot start (its socket cannot be put in place) is ended at once and
// tried again; the one that starts later says so, and watches the child.
TEST(OwnedChild, AReplacementThatFailsIsTriedAgainAndSaysSoWhenItStarts) {
    TempHome home;
    StormOwner owner(home, 0, {{"LD_PRELOAD", TAVRIN_FAULT_SHIM_PATH}, {"TAVRIN_FAIL_DUP3", "1"}});
    ASSERT_TRUE(owner.started());
    const std::vector<int> first = owner.watchers();
    ASSERT_EQ(first.size(), 1u);
    ::kill(first[0], SIGKILL);
    const std::string failed = "The child watcher (process " + std::to_string(first[0]) +
                               ") was ended by signal 9; a new one could not start: Device or "
                               "resource busy (os error 16)\n";
    const std::string started = "A new child watcher (process ";
    ASSERT_TRUE(within(10s, [&] { return owner.warnings().find(started) != std::string::npos; }))
        << owner.warnings();
    const std::string warnings = owner.warnings();
    ASSERT_TRUE(warnings.starts_with(failed + started)) << warnings;
    const int second = std::stoi(warnings.substr(failed.size() + started.size()));
    EXPECT_EQ(warnings, failed + started + std::to_string(second) +
                            ") has started; it watches the owned children still running (1)\n");
    // The one that failed has been reaped: no other watcher is left, not even a zombie.
    EXPECT_EQ(owner.watchers(false), std::vector<int>{second});
    owner.kill_owner();
    EXPECT_TRUE(owner.child_gone()) << "the child outlived the program";
}

const fs::path* spawned_pid_file = nullptr;

// What fails right after a spawn: an allocation, once the child has written its id.
void fail_once_started() {
    within(10s, [] { return fs::exists(*spawned_pid_file); });
    throw std::bad_alloc();
}

// A failure after the spawn ends the child's whole group before the call answers.
TEST(OwnedChild, AFailureRightAfterTheSpawnEndsTheChildFirst) {
    TempHome home;
    const fs::path pid_file = home.path() / "child.pid";
    spawned_pid_file = &pid_file;
    home.fake_program("endless", endless_child(pid_file, false));
    set_spawned_hook_for_testing(fail_once_started);
    ProcessOptions options;
    options.life.time_limit = 60s;
    EXPECT_THROW((void)run_process("endless", {}, options), std::bad_alloc);
    set_spawned_hook_for_testing(nullptr);
    const int group = read_pid(pid_file);
    ASSERT_GT(group, 0);
    EXPECT_EQ(running_in_group(group), std::vector<int>{}) << "the group outlived the call";
    ::kill(-group, SIGKILL);
    // The next start goes on as ever.
    home.fake_program("quick", "echo done\n");
    auto output = run_process("quick", {}, options);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_text, "done\n");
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
