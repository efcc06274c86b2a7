#include "support/process.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/socket.h>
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

// What the watcher is told: a reach that has started, or one that has ended.
struct WatchMessage {
    int32_t reach;
    int32_t started;  // 1: watch it; 0: it has ended, forget it
};

// The program's end of the watcher's socket, -1 while there is no watcher. Every process
// forked from the program holds it until exec, so the watcher sees end of file only once the
// program and every child still being set up are gone.
std::atomic<int> watcher_channel{-1};

void tell_watcher(int reach, bool started) {
    const int channel = watcher_channel.load();
    if (channel < 0) return;
    const WatchMessage message{reach, started ? 1 : 0};
    // One record on a SOCK_SEQPACKET socket: concurrent senders never interleave.
    while (::send(channel, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// What an owned child does between fork and exec.
struct ChildSetup {
    bool own_group;  // lead a new process group
    int report;      // where the child writes its process id for the program
};

// Runs in the child between fork and exec, so only async-signal-safe calls: it leads a new
// process group when asked, tells the watcher about itself, and only then lets the program
// know its id. The child is watched before it runs the program, so there is no moment at
// which it is running and neither watched nor known.
void set_up_owned_child(gpointer data) {
    const auto* setup = static_cast<const ChildSetup*>(data);
    if (setup->own_group) ::setpgid(0, 0);
    const pid_t self = ::getpid();
    tell_watcher(setup->own_group ? -self : self, true);
    while (::write(setup->report, &self, sizeof self) < 0 && errno == EINTR) {
    }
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

// The most reaches the watcher keeps at once; more owned children than this never run.
constexpr size_t kMaxWatched = 4096;

// The watcher's own copy of what it watches; only the forked watcher writes it.
int watched[kMaxWatched];

// The watcher's life after the fork: it reads what the program and its children tell it
// until end of file, which comes only when the program has ended (SIGKILL included), then
// ends every reach still watched and exits. Only async-signal-safe calls.
[[noreturn]] void watch(ArgumentArea area, int limit) {
    take_watcher_name(area);
    // The socket becomes standard input and everything else is closed, so the watcher
    // holds none of the program's pipes open.
    close_from(1, limit);
    // Out of the program's process group, so a signal meant for that group (Ctrl-C in a
    // terminal) leaves it alone; the program's signal handlers do not apply here.
    ::setpgid(0, 0);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    size_t count = 0;
    for (;;) {
        WatchMessage message{};
        const ssize_t got = ::recv(0, &message, sizeof message, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (got != sizeof message) continue;
        if (message.started != 0) {
            if (count < kMaxWatched) watched[count++] = message.reach;
            continue;
        }
        for (size_t i = 0; i < count; ++i) {
            if (watched[i] == message.reach) {
                watched[i] = watched[--count];
                break;
            }
        }
    }
    end_reaches(watched, count, kGroupStopGrace);
    ::_exit(0);
}

std::mutex watcher_lock;

// Forks the program's one watcher unless it runs already; answers 0 or the errno of what
// kept it from starting (then the next call tries again).
int ensure_watcher() {
    std::lock_guard lock(watcher_lock);
    if (watcher_channel.load() >= 0) return 0;
    const ArgumentArea area = argument_area();
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const int limit = open_max > 0 && open_max < (1 << 20) ? static_cast<int>(open_max) : 1 << 20;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return errno;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The program may run other threads: from here on only async-signal-safe calls.
        ::dup2(ends[0], 0);
        watch(area, limit);
    }
    const int fork_error = errno;
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return fork_error;
    }
    watcher_channel.store(ends[1]);
    return 0;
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

// One start of an owned child, from before its spawn until the program has noted the child
// (or the start failed), so that a stop in between waits for it.
class OwnedStart {
  public:
    OwnedStart() {
        std::lock_guard lock(owned_lock);
        ++starts_in_progress;
    }
    ~OwnedStart() { finish(0, {}); }
    OwnedStart(const OwnedStart&) = delete;
    OwnedStart& operator=(const OwnedStart&) = delete;

    /// Notes a child that has started (a `reach` of 0: none); once the program is ending,
    /// ends it at once instead. A stop that has begun waits for this, so the child is among
    /// those it ends.
    void finish(int reach, const std::function<void()>& on_stopped) {
        if (finished_) return;
        finished_ = true;
        bool noted = true;
        {
            std::lock_guard lock(owned_lock);
            --starts_in_progress;
            if (reach != 0 && !program_ending) {
                owned_children.push_back({reach, on_stopped});
            } else {
                noted = reach == 0;
            }
        }
        starts_changed.notify_all();
        if (noted) return;
        end_reaches(&reach, 1, kGroupStopGrace);
        if (on_stopped) on_stopped();
    }

  private:
    bool finished_ = false;
};

void forget_owned(int reach) {
    std::lock_guard lock(owned_lock);
    std::erase_if(owned_children, [&](const OwnedChild& child) { return child.reach == reach; });
}

// The read end of the pipe a child reports its process id on, and the write end it gets.
struct ReportPipe {
    int ends[2] = {-1, -1};
    ReportPipe() {
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) ends[0] = ends[1] = -1;
    }
    ~ReportPipe() {
        for (int end : ends) {
            if (end >= 0) ::close(end);
        }
    }
    ReportPipe(const ReportPipe&) = delete;
    ReportPipe& operator=(const ReportPipe&) = delete;

    /// The id the child wrote before exec; 0 when it never got that far.
    pid_t reported() const {
        pid_t pid = 0;
        if (ends[0] < 0 || ::read(ends[0], &pid, sizeof pid) != sizeof pid) return 0;
        return pid;
    }
};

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
    std::optional<OwnedStart> owned_start;
    std::optional<ReportPipe> report;
    ChildSetup setup{};
    int watcher_failure = 0;
    if (life.owned) {
        // The watcher and the note of the start both come before the child exists.
        watcher_failure = ensure_watcher();
        owned_start.emplace();
        report.emplace();
        setup = {.own_group = !inherits_terminal(options), .report = report->ends[1]};
    }
    auto child = start(program, args, options, life.owned ? &setup : nullptr);
    const pid_t pid = report ? report->reported() : 0;
    report.reset();
    const int reach = setup.own_group ? -pid : pid;
    // Once the child has been reaped (by GLib when the start failed, by the wait below
    // otherwise) the program and the watcher forget it.
    struct Ended {
        int reach;
        ~Ended() {
            if (reach == 0) return;
            forget_owned(reach);
            tell_watcher(reach, false);
        }
    } ended{pid != 0 ? reach : 0};
    if (!child) return fail(child.error());
    if (pid != 0 && watcher_failure != 0) {
        support_warning(fmt::format("Could not start a watcher for {} (process {}): {}; it will "
                                    "not end with the program if the program is killed",
                                    program, pid, os_error_text(watcher_failure)));
    }
    if (owned_start) owned_start->finish(pid != 0 ? reach : 0, life.on_stopped);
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

void start_child_watcher() { (void)ensure_watcher(); }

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
