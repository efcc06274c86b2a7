#include "support/process.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string_view>
#include <thread>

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
                                      const ProcessOptions& options) {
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
    if (options.watch)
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

// Closes every descriptor from `first` on; `limit` bounds the slow way.
void close_from(int first, int limit) {
#ifdef __linux__
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
    for (int fd = first; fd < limit; ++fd) ::close(fd);
}

// The program's side of a group watcher: the only write end of the watcher's pipe, and
// the watcher's process id.
struct GroupWatcher {
    int pipe = -1;
    pid_t pid = -1;
};

// Forks the watcher of `group`. It waits for end of file on its pipe, which comes only when
// the program has closed the write end, that is when the program has ended; then it ends the
// group and exits. A watcher that could not be started is an empty one.
GroupWatcher watch_group(int group) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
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
        end_process_group(group);
        ::_exit(0);
    }
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return {};
    }
    return {ends[1], pid};
}

// Ends a watcher whose group ended while the program runs, without it touching the group.
void release(const GroupWatcher& watcher) {
    if (watcher.pid > 0) {
        ::kill(watcher.pid, SIGKILL);
        ::waitpid(watcher.pid, nullptr, 0);
    }
    if (watcher.pipe >= 0) ::close(watcher.pipe);
}

// Ends a process group that runs longer than its limit, from a thread of its own.
class GroupTimer {
  public:
    GroupTimer(int group, std::chrono::seconds limit)
        : thread_([this, group, limit] {
              std::unique_lock lock(mutex_);
              if (changed_.wait_for(lock, limit, [this] { return stopped_; })) return;
              timed_out_ = true;
              lock.unlock();
              end_process_group(group);
          }) {}
    ~GroupTimer() { stop(); }
    GroupTimer(const GroupTimer&) = delete;
    GroupTimer& operator=(const GroupTimer&) = delete;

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
    auto child = start(program, args, options);
    if (!child) return fail(child.error());
    // A child that ended before its id could be read needs no watching.
    const int pid = options.watch ? child_pid(child->get()) : 0;
    const GroupWatcher watcher = pid != 0 ? watch_group(pid) : GroupWatcher{};
    if (pid != 0 && options.watch->started) options.watch->started(pid);
    struct Ended {
        const ChildWatch* watch;
        int pid;
        GroupWatcher watcher;
        ~Ended() {
            release(watcher);
            if (pid != 0 && watch->ended) watch->ended(pid);
        }
    } ended{options.watch ? &*options.watch : nullptr, pid, watcher};
    std::optional<GroupTimer> timer;
    if (pid != 0 && options.watch->time_limit) timer.emplace(pid, *options.watch->time_limit);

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

void end_process_group(int group, std::chrono::milliseconds grace) {
    // A group id of 0 or below would signal our own group or every process.
    if (group <= 0 || ::kill(-group, SIGTERM) != 0) return;
    constexpr long kStepNanoseconds = 20'000'000;
    const timespec step{0, kStepNanoseconds};
    const long steps = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count() / kStepNanoseconds);
    for (long waited = 0; waited < steps; ++waited) {
        if (!group_alive(group)) return;
        ::nanosleep(&step, nullptr);
    }
    ::kill(-group, SIGKILL);
}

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
