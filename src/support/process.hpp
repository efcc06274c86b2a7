#pragma once
// Child processes over GIO's GSubprocess, started with argument vectors (never a shell).
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace tavrin {

enum class Stdio {
    Null,     // the null device
    Inherit,  // the program's own stream
    Capture,  // captured in full while the child runs
};

/// How long ending an owned child waits after SIGTERM before it sends SIGKILL.
inline constexpr std::chrono::milliseconds kGroupStopGrace{2000};

/// The life of a child process. An owned child (the default) ends with the program however the
/// program ends: it leads a process group of its own (the group's id is the child's process
/// id), so it and everything it starts are ended together; the program notes it while it
/// runs, and stop_owned_children ends it; and the program's one watcher, a small process
/// named "tavrin-watcher", ends every group still running once the program has died, SIGKILL
/// included. A child tells the watcher about itself before it runs its program, so there is
/// no moment at which it runs unwatched. Ending is always SIGTERM, then SIGKILL after
/// kGroupStopGrace.
///
/// An owned child that inherits one of our streams that is a terminal stays in our process
/// group instead, since a background group is stopped when it reads that terminal; then it
/// alone is ended, without what it started.
struct ChildLife {
    /// False leaves the child to itself: it outlives the program.
    bool owned = true;
    /// When set, an owned child is ended as above once it has run this long, and the
    /// output says so.
    std::optional<std::chrono::seconds> time_limit;
    /// Called on the stopping thread once stop_owned_children has ended this child.
    std::function<void()> on_stopped;
};

struct ProcessOptions {
    std::optional<std::filesystem::path> cwd;
    /// Variables set (or replaced) in the child's environment, which is otherwise ours.
    std::vector<std::pair<std::string, std::string>> env;
    /// Variables removed from the child's environment.
    std::vector<std::string> env_remove;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Capture;
    Stdio stderr_mode = Stdio::Capture;
    ChildLife life;
};

struct ProcessOutput {
    int code = -1;  // the exit code; -1 for an exit by signal
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;  // the time limit ended the child
    bool success() const { return code == 0; }
};

/// Runs `program` (a path, or a name looked up through the PATH the child gets) and waits
/// for it; its life is as `options.life` says. Fails only when it cannot be started, with
/// the system's error text; whatever an owned start needs besides the spawn (the pipe its
/// child reports on, the thread of its time limit) is made first, so a start that fails
/// leaves no child behind. An owned start while kMaxWatchedReaches owned children run or
/// start fails as a fork would, with "Resource temporarily unavailable (os error 11)".
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});

/// Ends every owned child still running, all at once, as above, then calls the on_stopped
/// of each; a child whose start is under way is waited for and ended too. From then on the
/// program is taken to be ending: an owned child started later is ended as soon as it has
/// started. Call it on a normal thread, never from a signal handler.
void stop_owned_children(std::chrono::milliseconds grace = kGroupStopGrace);

/// Starts the watcher of the owned children now, best before the program starts any thread;
/// otherwise run_process starts it before the first owned child. When it cannot start, the
/// next owned start tries again. A watcher that dies is replaced (support/child_watcher.hpp).
void start_child_watcher();

/// For tests: called right after an owned child has started, before the program notes it;
/// whatever it throws, run_process throws once the child has ended. Null calls nothing.
void set_spawned_hook_for_testing(void (*hook)());

/// How the error of a failed detached start reads.
enum class SpawnErrorText {
    System,  // the system's error text, as run_process gives it
    GLib,    // GLib's own message, which names the program and the reason
};

/// Starts `program` (a path, or a name looked up through our PATH) detached and does not
/// wait for it: the child shares our environment and standard streams, GLib reaps it, and
/// it is not owned (it outlives the program).
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            SpawnErrorText wording = SpawnErrorText::System);

}  // namespace tavrin
