#include "support/process.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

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

// Runs in the child between fork and exec: it becomes the leader of a new process group.
void lead_own_group(gpointer) { ::setpgid(0, 0); }

// True when the child would inherit one of our streams that is a terminal.
bool inherits_terminal(const ProcessOptions& options) {
    return (options.stdin_mode == Stdio::Inherit && ::isatty(0) == 1) ||
           (options.stdout_mode == Stdio::Inherit && ::isatty(1) == 1) ||
           (options.stderr_mode == Stdio::Inherit && ::isatty(2) == 1);
}

// The process id of a started child; 0 once GLib has reaped it.
int child_pid(GSubprocess* child) {
    const char* identifier = g_subprocess_get_identifier(child);
    return identifier != nullptr ? std::atoi(identifier) : 0;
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
                                      const ProcessOptions& options, bool own_group) {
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
    // The spawn returns only once the child has run exec, so the group exists by then.
    if (own_group)
        g_subprocess_launcher_set_child_setup(launcher.get(), lead_own_group, nullptr, nullptr);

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

// What ending an owned child reaches, as kill(2) takes it: minus the group's id for a child
// that leads a group of its own, else the child's own id. 0 and -1 would signal our own
// group or every process, and are passed over.
bool may_signal(int reach) { return reach != 0 && reach != -1; }

bool reach_alive(int reach) { return may_signal(reach) && ::kill(reach, 0) == 0; }

// The one way an owned child is ended, for the watcher, the time limit and
// stop_owned_children alike: SIGTERM to every reach, then SIGKILL to those still there after
// `grace`. Makes only async-signal-safe calls, since the watcher runs it in a forked process.
void end_reaches(const int* reaches, size_t count, std::chrono::milliseconds grace) {
    bool signalled = false;
    for (size_t i = 0; i < count; ++i) {
        if (may_signal(reaches[i]) && ::kill(reaches[i], SIGTERM) == 0) signalled = true;
    }
    if (!signalled) return;
    constexpr long kStepNanoseconds = 20'000'000;
    const timespec step{0, kStepNanoseconds};
    const long steps = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count() / kStepNanoseconds);
    for (long waited = 0; waited <= steps; ++waited) {
        bool left = false;
        for (size_t i = 0; i < count && !left; ++i) left = reach_alive(reaches[i]);
        if (!left) return;
        if (waited < steps) ::nanosleep(&step, nullptr);
    }
    for (size_t i = 0; i < count; ++i) {
        if (reach_alive(reaches[i])) ::kill(reaches[i], SIGKILL);
    }
}

// Closes every descriptor from `first` on; `limit` bounds the slow way.
void close_from(int first, int limit) {
#ifdef __linux__
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
    for (int fd = first; fd < limit; ++fd) ::close(fd);
}

constexpr char kWatcherName[] = "tavrin-watcher";

// Our argument strings, which /proc/PID/cmdline shows; empty when they cannot be found.
struct ArgumentArea {
    char* start = nullptr;
    size_t size = 0;
};

// The bounds of the argument area, fields 48 and 49 of /proc/self/stat, read once.
ArgumentArea argument_area() {
    static const ArgumentArea area = [] {
        ArgumentArea found;
        int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return found;
        std::string text;
        char buffer[1024];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
        ::close(fd);
        // The command name (field 2) may hold blanks and parentheses; field 3 follows the
        // last closing one.
        size_t close = text.rfind(')');
        if (close == std::string::npos) return found;
        const char* cursor = text.c_str() + close + 1;
        unsigned long long fields[49] = {};
        for (int field = 3; field <= 49; ++field) {
            while (*cursor == ' ') ++cursor;
            if (*cursor == '\0') return found;
            char* end = nullptr;
            fields[field - 1] = std::strtoull(cursor, &end, 10);
            // Field 3, the state, is a letter; every other one read here is a number.
            cursor = field == 3 ? cursor + 1 : end;
        }
        const unsigned long long start = fields[47];
        const unsigned long long end = fields[48];
        if (start == 0 || end <= start) return found;
        found.start = reinterpret_cast<char*>(static_cast<uintptr_t>(start));
        found.size = static_cast<size_t>(end - start);
        return found;
    }();
    return area;
}

// Gives a freshly forked watcher a name of its own, so that a kill by the program's name
// (killall, pkill -f) passes it by: the command name, and its copy of the argument strings
// overwritten in place. Plain memory writes and one system call: async-signal-safe.
void take_watcher_name(ArgumentArea area) {
#ifdef __linux__
    ::prctl(PR_SET_NAME, kWatcherName, 0, 0, 0);
#endif
    if (area.start == nullptr || area.size == 0) return;
    const size_t kept = std::min(area.size - 1, sizeof kWatcherName - 1);
    std::memcpy(area.start, kWatcherName, kept);
    std::memset(area.start + kept, 0, area.size - kept);
}

// The program's side of a watcher: the only write end of its pipe and its process id, or
// the errno of what kept it from starting.
struct Watcher {
    int pipe = -1;
    pid_t pid = -1;
    int error = 0;
};

// Forks the watcher of `reach`. It waits for end of file on its pipe, which comes only when
// the program has closed the write end, that is when the program has ended; then it ends
// the reach and exits.
Watcher start_watcher(int reach) {
    const ArgumentArea area = argument_area();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {.error = errno};
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const int limit = open_max > 0 && open_max < (1 << 20) ? static_cast<int>(open_max) : 1 << 20;
    sigset_t none;
    sigemptyset(&none);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The program may run other threads: from here on only async-signal-safe calls.
        take_watcher_name(area);
        // The pipe's read end becomes standard input and everything else is closed, so the
        // watcher holds no other pipe open (another watcher's among them).
        ::dup2(ends[0], 0);
        close_from(1, limit);
        // Out of the program's process group, so a signal meant for that group (Ctrl-C in
        // a terminal) leaves it alone; the program's signal handlers do not apply here.
        ::setpgid(0, 0);
        for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &plain, nullptr);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        char byte = 0;
        while (::read(0, &byte, 1) < 0 && errno == EINTR) {
        }
        end_reaches(&reach, 1, kGroupStopGrace);
        ::_exit(0);
    }
    const int fork_error = errno;
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return {.error = fork_error};
    }
    return {.pipe = ends[1], .pid = pid};
}

// Ends a watcher whose child ended while the program runs, without it touching the reach.
void release(const Watcher& watcher) {
    if (watcher.pid > 0) {
        ::kill(watcher.pid, SIGKILL);
        ::waitpid(watcher.pid, nullptr, 0);
    }
    if (watcher.pipe >= 0) ::close(watcher.pipe);
}

std::atomic<ProcessWarningSink> warning_sink{nullptr};

void warn(std::string_view message) {
    if (ProcessWarningSink sink = warning_sink.load()) sink(message);
}

// The owned children that run, so that stop_owned_children can end them.
struct OwnedChild {
    int reach;
    std::function<void()> on_stopped;
};

std::mutex owned_lock;
std::vector<OwnedChild> owned_children;
bool program_ending = false;

// Notes a child that has started; once the program is ending, ends it at once instead.
void note_owned(int reach, const std::function<void()>& on_stopped) {
    {
        std::lock_guard lock(owned_lock);
        if (!program_ending) {
            owned_children.push_back({reach, on_stopped});
            return;
        }
    }
    end_reaches(&reach, 1, kGroupStopGrace);
    if (on_stopped) on_stopped();
}

void forget_owned(int reach) {
    std::lock_guard lock(owned_lock);
    std::erase_if(owned_children, [&](const OwnedChild& child) { return child.reach == reach; });
}

// Ends a child that runs longer than its limit, from a thread of its own.
class LimitTimer {
  public:
    LimitTimer(int reach, std::chrono::seconds limit)
        : thread_([this, reach, limit] {
              std::unique_lock lock(mutex_);
              if (changed_.wait_for(lock, limit, [this] { return stopped_; })) return;
              timed_out_ = true;
              lock.unlock();
              end_reaches(&reach, 1, kGroupStopGrace);
          }) {}
    ~LimitTimer() { stop(); }
    LimitTimer(const LimitTimer&) = delete;
    LimitTimer& operator=(const LimitTimer&) = delete;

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
    bool stopped_ = false;
    bool timed_out_ = false;
    std::thread thread_;  // last, so that it starts once the members above exist
};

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
    const bool own_group = life.owned && !inherits_terminal(options);
    auto child = start(program, args, options, own_group);
    if (!child) return fail(child.error());
    // A child that ended before its id could be read needs no ending.
    const int pid = life.owned ? child_pid(child->get()) : 0;
    const int reach = own_group ? -pid : pid;
    Watcher watcher;
    if (pid != 0) {
        watcher = start_watcher(reach);
        if (watcher.error != 0) {
            warn(fmt::format("Could not start a watcher for {} (process {}): {}; it will not "
                             "end with the program if the program is killed",
                             program, pid, os_error_text(watcher.error)));
        }
        note_owned(reach, life.on_stopped);
    }
    struct Ended {
        int reach;
        Watcher watcher;
        ~Ended() {
            if (reach != 0) forget_owned(reach);
            release(watcher);
        }
    } ended{pid != 0 ? reach : 0, watcher};
    std::optional<LimitTimer> timer;
    if (pid != 0 && life.time_limit) timer.emplace(reach, *life.time_limit);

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

bool group_alive(int group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

void stop_owned_children(std::chrono::milliseconds grace) {
    std::vector<OwnedChild> taken;
    {
        std::lock_guard lock(owned_lock);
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

void set_process_warning_sink(ProcessWarningSink sink) { warning_sink.store(sink); }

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
