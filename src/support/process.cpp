#include "support/process.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "support/child_watcher.hpp"
#include "support/fs.hpp"
#include "support/glib_ptr.hpp"

namespace tavrin {

namespace {

// The errno value behind a spawn error, so a failed start reads like any other system
// error of the program; 0 when GLib reports something without one.
int spawn_errno(const GError& error) {
    if (error.domain != G_SPAWN_ERROR) return 0;
    switch (error.code) {
        case G_SPAWN_ERROR_ACCES: return EACCES;
        case G_SPAWN_ERROR_PERM: return EPERM;
        case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
        case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
        case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
        case G_SPAWN_ERROR_NOENT: return ENOENT;
        case G_SPAWN_ERROR_NOMEM: return ENOMEM;
        case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
        case G_SPAWN_ERROR_LOOP: return ELOOP;
        case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
        case G_SPAWN_ERROR_IO: return EIO;
        case G_SPAWN_ERROR_NFILE: return ENFILE;
        case G_SPAWN_ERROR_MFILE: return EMFILE;
        case G_SPAWN_ERROR_INVAL: return EINVAL;
        case G_SPAWN_ERROR_ISDIR: return EISDIR;
        case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
        default: return 0;
    }
}

// What an owned child does between fork and exec.
struct ChildSetup {
    bool own_group;  // lead a new process group
    int report;      // where the child writes its process id for the program
};

// Runs in the child between fork and exec, so only async-signal-safe calls: it leads a new
// process group when asked, lets the program know its id, and only then tells the watcher
// about itself. The child is watched before it runs the program; and whatever the watcher
// was told of, the program knows of, and tells it to forget once the child is reaped, even
// when the exec fails.
void set_up_owned_child(gpointer data) {
    const auto* setup = static_cast<const ChildSetup*>(data);
    if (setup->own_group) ::setpgid(0, 0);
    const pid_t self = ::getpid();
    ssize_t written;
    while ((written = ::write(setup->report, &self, sizeof self)) < 0 && errno == EINTR) {
    }
    // A child the program cannot know of never runs, so the watcher is never told of it.
    if (written != static_cast<ssize_t>(sizeof self)) ::_exit(127);
    watcher_note_from_child(setup->own_group ? -self : self);
}

// True when the child would inherit one of our streams that is a terminal.
bool inherits_terminal(const ProcessOptions& options) {
    return (options.stdin_mode == Stdio::Inherit && ::isatty(0) == 1) ||
           (options.stdout_mode == Stdio::Inherit && ::isatty(1) == 1) ||
           (options.stderr_mode == Stdio::Inherit && ::isatty(2) == 1);
}

std::string error_text(const GError* error) {
    if (error == nullptr) return os_error_text(EIO);
    int code = spawn_errno(*error);
    return code != 0 ? os_error_text(code) : std::string(error->message);
}

// Looks `name` up on `search_path` the way execvp does: the first executable regular file
// wins; a match without execute permission makes the failure EACCES instead of ENOENT.
// An empty piece is the working folder the child starts in.
Result<std::string> lookup_program(const std::string& name, const char* search_path,
                                   const std::optional<std::filesystem::path>& cwd) {
    std::string_view pieces = search_path != nullptr ? search_path : "/bin:/usr/bin";
    int failure = ENOENT;
    for (;;) {
        size_t colon = pieces.find(':');
        std::string_view piece = pieces.substr(0, colon);
        std::string candidate = piece.empty() ? "./" + name : std::string(piece) + "/" + name;
        std::filesystem::path probe = candidate;
        if (cwd && probe.is_relative()) probe = *cwd / probe;
        if (is_regular(probe)) {
            // The child changes to its working folder before it runs the candidate.
            if (::access(probe.c_str(), X_OK) == 0) return candidate;
            failure = EACCES;
        }
        if (colon == std::string_view::npos) break;
        pieces.remove_prefix(colon + 1);
    }
    return fail(os_error_text(failure));
}

GSubprocessFlags stdio_flags(const ProcessOptions& options) {
    int flags = G_SUBPROCESS_FLAGS_NONE;
    if (options.stdin_mode == Stdio::Inherit) flags |= G_SUBPROCESS_FLAGS_STDIN_INHERIT;
    // Captured standard input has nothing to feed it: the null device stands in.
    if (options.stdout_mode == Stdio::Capture) flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
    if (options.stdout_mode == Stdio::Null) flags |= G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
    if (options.stderr_mode == Stdio::Capture) flags |= G_SUBPROCESS_FLAGS_STDERR_PIPE;
    if (options.stderr_mode == Stdio::Null) flags |= G_SUBPROCESS_FLAGS_STDERR_SILENCE;
    return static_cast<GSubprocessFlags>(flags);
}

// Builds the launcher and starts the child; the program is resolved against the PATH that
// the child will get.
Result<GObjectPtr<GSubprocess>> start(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const ProcessOptions& options, ChildSetup* setup) {
    if (options.cwd) {
        if (auto folder = check_is_dir(*options.cwd); !folder) return fail(folder.error());
    }
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(stdio_flags(options)));
    for (const std::string& name : options.env_remove) {
        g_subprocess_launcher_unsetenv(launcher.get(), name.c_str());
    }
    for (const auto& [name, value] : options.env) {
        g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    }
    if (options.cwd) g_subprocess_launcher_set_cwd(launcher.get(), options.cwd->c_str());
    // The spawn returns only once the child has run exec (or failed to), so the child's
    // set-up is done by then.
    if (setup != nullptr)
        g_subprocess_launcher_set_child_setup(launcher.get(), set_up_owned_child, setup, nullptr);

    std::string resolved = program;
    if (program.find('/') == std::string::npos) {
        auto found = lookup_program(
            program, g_subprocess_launcher_getenv(launcher.get(), "PATH"), options.cwd);
        if (!found) return fail(found.error());
        resolved = *found;
    }
    std::vector<const char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(resolved.c_str());
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    GErrorPtr error;
    GObjectPtr<GSubprocess> child(
        g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
    if (!child) return fail(error_text(error.get()));
    return child;
}

// The owned children that run, so that stop_owned_children can end them.
struct OwnedChild {
    int reach;
    std::function<void()> on_stopped;
};

// Never destroyed: a thread whose child ends while the process exits may still reach them.
std::mutex& owned_lock = *new std::mutex;
std::condition_variable& starts_changed = *new std::condition_variable;
std::vector<OwnedChild>& owned_children = *new std::vector<OwnedChild>;
int starts_in_progress = 0;
// Set once stop_owned_children has taken the children to end: a start that finishes later
// ends its child itself.
bool program_ending = false;

// How long stop_owned_children waits for starts in progress to be noted; a start takes a
// fork and an exec, and whatever the wait misses the watcher ends once the program is gone.
constexpr std::chrono::seconds kStartWait{5};

// What a new watcher is handed: the reach of every owned child that runs.
std::vector<int> running_reaches() {
    std::lock_guard lock(owned_lock);
    std::vector<int> reaches;
    reaches.reserve(owned_children.size());
    for (const OwnedChild& child : owned_children) reaches.push_back(child.reach);
    return reaches;
}

// One start of an owned child, from before its spawn until the program has noted the child
// (or the start failed), so that a stop in between waits for it. Whatever noting the child
// needs is made here, before the spawn: once the child runs, nothing of it can fail.
class OwnedStart {
  public:
    explicit OwnedStart(const std::function<void()>& on_stopped) : child_{0, on_stopped} {
        std::lock_guard lock(owned_lock);
        // The watcher keeps only so many reaches: a start beyond them never begins.
        if (owned_children.size() + starts_in_progress >= kMaxWatchedReaches) {
            finished_ = true;
            return;
        }
        // Room for every start under way, this one among them, so that noting never allocates.
        owned_children.reserve(owned_children.size() + starts_in_progress + 1);
        ++starts_in_progress;
    }
    ~OwnedStart() { finish(0); }
    OwnedStart(const OwnedStart&) = delete;
    OwnedStart& operator=(const OwnedStart&) = delete;

    /// False when as many owned children run or start as the watcher can keep.
    bool admitted() const { return !finished_; }

    /// Notes a child that has started (a `reach` of 0: none) and tells the watcher again, in
    /// case a new watcher took over while the child was being set up; once the program is
    /// ending, ends the child at once instead. A stop that has begun waits for this, so the
    /// child is among those it ends.
    void finish(int reach) noexcept {
        if (finished_) return;
        finished_ = true;
        bool noted = false;
        {
            std::lock_guard lock(owned_lock);
            --starts_in_progress;
            if (reach != 0 && !program_ending) {
                child_.reach = reach;
                owned_children.push_back(std::move(child_));
                noted = true;
            }
        }
        starts_changed.notify_all();
        if (reach == 0) return;
        if (noted) {
            watcher_watch(reach);
            return;
        }
        end_reaches(&reach, 1, kGroupStopGrace);
        if (child_.on_stopped) child_.on_stopped();
    }

  private:
    OwnedChild child_;
    bool finished_ = false;
};

void forget_owned(int reach) {
    {
        std::lock_guard lock(owned_lock);
        std::erase_if(owned_children,
                      [&](const OwnedChild& child) { return child.reach == reach; });
    }
    watcher_forget(reach);
}

// The read end of the pipe a child reports its process id on, and the write end it gets.
struct ReportPipe {
    int ends[2] = {-1, -1};
    /// Answers 0, or the errno of a pipe that could not be made.
    int open() { return ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0 ? 0 : errno; }
    ~ReportPipe() {
        for (int end : ends) {
            if (end >= 0) ::close(end);
        }
    }

    /// The id the child wrote before exec; 0 when it never got that far.
    pid_t reported() const {
        pid_t pid = 0;
        if (ends[0] < 0 || ::read(ends[0], &pid, sizeof pid) != sizeof pid) return 0;
        return pid;
    }
};

// Ends a child that runs longer than its limit, from a thread of its own. The thread starts
// before the child does (so a thread that cannot start fails the start, not a running child),
// and the limit counts from arm().
class LimitTimer {
  public:
    explicit LimitTimer(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              changed_.wait(lock, [this] { return stopped_ || reach_ != 0; });
              if (changed_.wait_for(lock, limit, [this] { return stopped_; })) return;
              timed_out_ = true;
              const int reach = reach_;
              lock.unlock();
              end_reaches(&reach, 1, kGroupStopGrace);
          }) {}
    ~LimitTimer() { stop(); }
    LimitTimer(const LimitTimer&) = delete;
    LimitTimer& operator=(const LimitTimer&) = delete;

    /// Starts counting for the child `reach`.
    void arm(int reach) {
        {
            std::lock_guard lock(mutex_);
            reach_ = reach;
        }
        changed_.notify_all();
    }

    /// Stops the timer once the child has ended; returns whether its time had run out.
    bool stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        return timed_out_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int reach_ = 0;
    bool stopped_ = false;
    bool timed_out_ = false;
    std::thread thread_;  // last, so that it starts once the members above exist
};

void (*spawned_hook)() = nullptr;

std::string bytes_text(GBytes* bytes) {
    if (bytes == nullptr) return {};
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
    const ChildLife& life = options.life;
    std::optional<ReportPipe> report;
    std::optional<OwnedStart> owned_start;
    std::optional<LimitTimer> timer;
    ChildSetup setup{};
    int watcher_failure = 0;
    if (life.owned) {
        // Everything an owned child needs comes before it exists: the watcher, the pipe it
        // reports its id on, room for its note and the thread of its time limit.
        watcher_failure = ensure_child_watcher(running_reaches);
        report.emplace();
        if (const int failure = report->open(); failure != 0) return fail(os_error_text(failure));
        owned_start.emplace(life.on_stopped);
        if (!owned_start->admitted()) return fail(os_error_text(EAGAIN));
        if (life.time_limit) {
            try {
                timer.emplace(*life.time_limit);
            } catch (const std::system_error& error) {
                return fail(os_error_text(error.code().value()));
            }
        }
        setup = {.own_group = !inherits_terminal(options), .report = report->ends[1]};
    }
    auto child = start(program, args, options, life.owned ? &setup : nullptr);
    // The id of an owned child is the one it reported itself, before it told the watcher and
    // before exec, whether the exec then worked or not. Never GLib's: GLib forgets it once it
    // has reaped the child, which a child that ends at once may be before the spawn returns.
    const pid_t pid = life.owned ? report->reported() : 0;
    report.reset();
    const int reach = setup.own_group ? -pid : pid;
    // Once the child has been reaped (by GLib when the start failed, by the wait below
    // otherwise) the program and the watcher forget it.
    struct Ended {
        int reach;
        ~Ended() {
            if (reach != 0) forget_owned(reach);
        }
    } ended{pid != 0 ? reach : 0};
    if (!child) return fail(child.error());
    if (pid != 0) {
        try {
            if (spawned_hook != nullptr) spawned_hook();
            if (watcher_failure != 0) {
                support_warning(fmt::format(
                    "Could not start a watcher for {} (process {}): {}; it will not end with "
                    "the program if the program is killed",
                    program, pid, os_error_text(watcher_failure)));
            }
        } catch (...) {
            // The call fails: the child and all it started end first.
            end_reaches(&reach, 1, kGroupStopGrace);
            g_subprocess_wait(child->get(), nullptr, nullptr);
            throw;
        }
        owned_start->finish(reach);
        if (timer) timer->arm(reach);
    }

    GBytesPtr out_bytes;
    GBytesPtr err_bytes;
    GErrorPtr error;
    // Reads both pipes while the child runs, so neither can fill up, then waits for it.
    gboolean done = g_subprocess_communicate(
        child->get(), nullptr, nullptr,
        options.stdout_mode == Stdio::Capture ? out_bytes.out() : nullptr,
        options.stderr_mode == Stdio::Capture ? err_bytes.out() : nullptr, error.out());
    if (!done) {
        // The child is still ours to reap even when reading failed.
        g_subprocess_wait(child->get(), nullptr, nullptr);
        return fail(error_text(error.get()));
    }

    ProcessOutput output;
    output.timed_out = timer && timer->stop();
    output.code = g_subprocess_get_if_exited(child->get())
                      ? g_subprocess_get_exit_status(child->get())
                      : -1;
    output.stdout_text = bytes_text(out_bytes.get());
    output.stderr_text = bytes_text(err_bytes.get());
    return output;
}

void stop_owned_children(std::chrono::milliseconds grace) {
    std::vector<OwnedChild> taken;
    {
        std::unique_lock lock(owned_lock);
        // A child whose start is under way is noted first, so that it is ended here too.
        starts_changed.wait_for(lock, kStartWait, [] { return starts_in_progress == 0; });
        program_ending = true;
        taken = owned_children;
    }
    if (taken.empty()) return;
    std::vector<int> reaches;
    reaches.reserve(taken.size());
    for (const OwnedChild& child : taken) reaches.push_back(child.reach);
    end_reaches(reaches.data(), reaches.size(), grace);
    for (const OwnedChild& child : taken) {
        if (child.on_stopped) child.on_stopped();
    }
}

void start_child_watcher() { (void)ensure_child_watcher(running_reaches); }

void set_spawned_hook_for_testing(void (*hook)()) { spawned_hook = hook; }

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            SpawnErrorText wording) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself, so nothing waits for it.
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN);
    GErrorPtr error;
    if (g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr,
                      error.out())) {
        return {};
    }
    if (wording == SpawnErrorText::GLib && error) return fail(std::string(error->message));
    return fail(error_text(error.get()));
}

}  // namespace tavrin
