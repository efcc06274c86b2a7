#pragma once
// Child processes over GIO's GSubprocess, started with argument vectors (never a shell).
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace tavrin {

enum class Stdio {
    Null,     // the null device
    Inherit,  // the program's own stream
    Capture,  // captured in full while the child runs
};

/// How long ending a process group waits after SIGTERM before it sends SIGKILL.
inline constexpr std::chrono::milliseconds kGroupStopGrace{2000};

/// Follows a child through its life. A watched child leads a process group of its own (the
/// group's id is the child's process id), so it and everything it starts can be signalled
/// together. The group ends with the program however the program ends, SIGKILL included:
/// a small watcher process holds a pipe that only the program can write to, and ends the
/// group (SIGTERM, then SIGKILL after kGroupStopGrace) once that pipe is closed while the
/// child still runs.
struct ChildWatch {
    /// Called on the starting thread with the process id right after the start.
    std::function<void(int)> started;
    /// Called on the same thread with that id once the child has ended.
    std::function<void(int)> ended;
    /// When set, the group is ended as above once the child has run this long, and the
    /// output says so.
    std::optional<std::chrono::seconds> time_limit;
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
    std::optional<ChildWatch> watch;
};

struct ProcessOutput {
    int code = -1;  // the exit code; -1 for an exit by signal
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;  // the watch's time limit ended the child
    bool success() const { return code == 0; }
};

/// Runs `program` (a path, or a name looked up through the PATH the child gets) and waits
/// for it. Fails only when it cannot be started, with the system's error text.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});
/// True while some member of the process group `group` is there (a zombie counts).
bool group_alive(int group);
/// Ends the process group `group`: SIGTERM, then SIGKILL when some member is still there
/// after `grace`. Makes only async-signal-safe calls, so a freshly forked child may use it.
void end_process_group(int group, std::chrono::milliseconds grace = kGroupStopGrace);

/// How the error of a failed detached start reads.
enum class SpawnErrorText {
    System,  // the system's error text, as run_process gives it
    GLib,    // GLib's own message, which names the program and the reason
};

/// Starts `program` (a path, or a name looked up through our PATH) detached and does not
/// wait for it: the child shares our environment and standard streams, and GLib reaps it.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            SpawnErrorText wording = SpawnErrorText::System);

}  // namespace tavrin
