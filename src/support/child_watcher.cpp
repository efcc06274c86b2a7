#include "support/child_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "support/process.hpp"
#include "support/stop_signals.hpp"

namespace tavrin {

namespace {

// What the watcher is told: a reach that has started, or one that has ended.
struct WatchMessage {
    int32_t reach;
    int32_t started;  // 1: watch it; 0: it has ended, forget it
};

// The program's end of the socket to the watcher, -1 until the first watcher has started. The
// number stays the same for the program's life: a new watcher's socket takes its place with
// dup3, so no send can ever reach a descriptor that was closed and opened again.
std::atomic<int> watcher_channel{-1};
// The watcher that runs now, 0 while there is none.
std::atomic<int> watcher_process{0};

// Sends one record; with `wait` false, answers false instead of waiting for room.
bool send_record(int channel, int reach, bool started, bool wait = true) {
    if (channel < 0) return false;
    const WatchMessage message{reach, started ? 1 : 0};
    const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    // One record on a SOCK_SEQPACKET socket: concurrent senders never interleave.
    ssize_t sent;
    while ((sent = ::send(channel, &message, sizeof message, flags)) < 0 && errno == EINTR) {
    }
    return sent == static_cast<ssize_t>(sizeof message);
}

// What ending an owned child reaches, as kill(2) takes it: minus the group's id for a child
// that leads a group of its own, else the child's own id. 0 and -1 would signal our own
// group or every process, and are passed over.
bool may_signal(int reach) { return reach != 0 && reach != -1; }

bool reach_alive(int reach) { return may_signal(reach) && ::kill(reach, 0) == 0; }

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

// The watcher's own copy of what it watches; only the forked watcher writes it. It never
// fills: the program keeps its owned children and their starts to kMaxWatchedReaches, and
// tells the watcher to forget each one it has reaped.
int watched[kMaxWatchedReaches];

// The watcher's life after the fork: it reads what the program and its children tell it
// until end of file, which comes only when the program has ended (SIGKILL included), then
// ends every reach still watched and exits. Only async-signal-safe calls.
[[noreturn]] void watch(ArgumentArea area, int limit, pid_t program) {
    // Out of the program's process group, so a signal meant for that group (Ctrl-C in a
    // terminal) leaves it alone; the program's signal handlers do not apply here. Both come
    // before the name, so a watcher that shows its name is already on its own.
    ::setpgid(0, 0);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (int number : kStopSignals) ::sigaction(number, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    take_watcher_name(area);
    // The socket becomes standard input and everything else is closed, so the watcher
    // holds none of the program's pipes open.
    close_from(1, limit);
    size_t count = 0;
    for (;;) {
        WatchMessage message{};
        const ssize_t got = ::recv(0, &message, sizeof message, 0);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // Any other failure is no word from the program: once the program is gone (this
            // process has another parent then) the end has come; until then, try again.
            if (::getppid() != program) break;
            const timespec pause{0, 50'000'000};
            ::nanosleep(&pause, nullptr);
            continue;
        }
        if (got != sizeof message) continue;
        size_t at = 0;
        while (at < count && watched[at] != message.reach) ++at;
        if (message.started != 0) {
            // A reach told twice (by the child and again by the program) is kept once.
            if (at == count && count < kMaxWatchedReaches) watched[count++] = message.reach;
        } else if (at < count) {
            watched[at] = watched[--count];
        }
    }
    end_reaches(watched, count, kGroupStopGrace);
    ::_exit(0);
}

// Guards the watcher's start and replacement, and every send of the program's own; never
// destroyed, since threads may still send while the process exits.
std::mutex& watcher_lock = *new std::mutex;
RunningReaches running_reaches = nullptr;
bool monitor_running = false;

// Forks a new watcher, whose socket then stands at the channel's number, and hands it
// `reaches`; answers 0 or the errno of what failed. Under watcher_lock.
int start_watcher_locked(const std::vector<int>& reaches) {
    const ArgumentArea area = argument_area();
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const int limit = open_max > 0 && open_max < (1 << 20) ? static_cast<int>(open_max) : 1 << 20;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return errno;
    // The reaches wait in the socket before the watcher exists, so that it has them even when
    // the program is killed right after the fork; what does not fit follows it.
    size_t queued = 0;
    while (queued < reaches.size() && send_record(ends[1], reaches[queued], true, false)) ++queued;
    const pid_t program = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The program may run other threads: from here on only async-signal-safe calls.
        ::dup2(ends[0], 0);
        watch(area, limit, program);
    }
    const int fork_error = errno;
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return fork_error;
    }
    // The watcher leaves our group itself too; whichever comes first, it is out of it once
    // the fork has returned here.
    ::setpgid(pid, pid);
    int channel = watcher_channel.load();
    if (channel < 0) {
        watcher_channel.store(ends[1]);
        channel = ends[1];
    } else {
        // dup3 replaces the old socket in one step; a child forked before it told the old
        // watcher about itself, and is among `reaches` or told again once the program notes it.
        int replaced;
        while ((replaced = ::dup3(ends[1], channel, O_CLOEXEC)) < 0 && errno == EINTR) {
        }
        const int dup_error = errno;
        if (replaced < 0) {
            // The old socket stays at the channel's number, and the new watcher is ended
            // before its socket closes, so that it never acts on what it was handed.
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            ::close(ends[1]);
            return dup_error;
        }
        ::close(ends[1]);
    }
    watcher_process.store(pid);
    for (size_t i = queued; i < reaches.size(); ++i) send_record(channel, reaches[i], true);
    return 0;
}

// True when the watcher's end of the socket has gone, that is the watcher has ended.
bool watcher_gone_locked() {
    if (watcher_process.load() == 0) return true;
    pollfd end{watcher_channel.load(), 0, 0};
    return ::poll(&end, 1, 0) == 1 && (end.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Reaps the watcher `pid`, which has closed its socket, waiting a second at most for it to
// exit and then ending it with SIGKILL; answers how it ended.
std::string reap_or_kill_watcher(pid_t pid) {
    int status = 0;
    pid_t got = 0;
    // A watcher whose socket has closed is exiting; one that is somehow still there is
    // ended, since a new one takes its place. Until it is reaped its id is not reused.
    for (int tries = 0; tries < 50; ++tries) {
        got = ::waitpid(pid, &status, WNOHANG);
        if (got != 0 && !(got < 0 && errno == EINTR)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (got == 0) {
        ::kill(pid, SIGKILL);
        while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    if (got != pid) return "ended";
    if (WIFSIGNALED(status)) return fmt::format("was ended by signal {}", WTERMSIG(status));
    return fmt::format("exited with code {}", WEXITSTATUS(status));
}

void monitor_watcher();

// Starts the thread that notices a dead watcher, unless it runs. Under watcher_lock. A
// thread that cannot start is tried again at the next owned start, which checks the watcher
// itself meanwhile.
void ensure_monitor_locked() {
    if (monitor_running) return;
    try {
        std::thread(monitor_watcher).detach();
        monitor_running = true;
    } catch (const std::system_error&) {
    }
}

// Set when a watcher could not start, so that the one that starts later says so.
bool start_failed = false;

// Replaces a watcher that has ended: reaps it, warns, starts a new one and hands it every
// owned child still running. Answers 0 when a live watcher runs now, else the errno of what
// kept a new one from starting. Under watcher_lock.
int keep_watcher_locked() {
    if (!watcher_gone_locked()) return 0;
    std::vector<int> reaches;
    try {
        if (running_reaches != nullptr) reaches = running_reaches();
    } catch (const std::exception&) {
        return ENOMEM;
    }
    // The new watcher starts before the old one is reaped, so that the children are watched
    // again as soon as can be; until it is reaped, the old one's id is not reused.
    const pid_t old = watcher_process.exchange(0);
    const int failure = start_watcher_locked(reaches);
    const std::string ended = old != 0 ? reap_or_kill_watcher(old) : std::string();
    if (failure != 0) {
        if (old != 0) {
            support_warning(
                fmt::format("The child watcher (process {}) {}; a new one could not start: {}",
                            old, ended, os_error_text(failure)));
        }
        start_failed = true;
    } else if (old != 0) {
        support_warning(fmt::format(
            "The child watcher (process {}) {}; a new one (process {}) watches the owned "
            "children still running ({})",
            old, ended, watcher_process.load(), reaches.size()));
        start_failed = false;
    } else if (start_failed) {
        support_warning(fmt::format(
            "A new child watcher (process {}) has started; it watches the owned children still "
            "running ({})",
            watcher_process.load(), reaches.size()));
        start_failed = false;
    }
    return failure;
}

// The thread that notices a dead watcher. It waits on a descriptor of its own for the
// watcher's socket, so that whoever replaces the watcher meanwhile (an owned start, with
// dup3 onto the channel's number), the socket it waits on stays the one whose end it waits
// for: a watcher's death always wakes it at once. Then it replaces the watcher unless that
// has been done, and waits on the live one's socket.
void monitor_watcher() {
    for (;;) {
        int held = -1;
        {
            std::lock_guard lock(watcher_lock);
            if (keep_watcher_locked() == 0) {
                held = ::fcntl(watcher_channel.load(), F_DUPFD_CLOEXEC, 0);
            }
        }
        if (held < 0) {
            // No new watcher could start, or no descriptor is free: look again in a second.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        pollfd end{held, 0, 0};
        int ready;
        while ((ready = ::poll(&end, 1, -1)) < 0 && errno == EINTR) {
        }
        ::close(held);
        if (ready < 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

int ensure_child_watcher(RunningReaches running) {
    std::lock_guard lock(watcher_lock);
    if (running_reaches == nullptr) running_reaches = running;
    const int failure = keep_watcher_locked();
    if (failure == 0) ensure_monitor_locked();
    return failure;
}

void watcher_note_from_child(int reach) { send_record(watcher_channel.load(), reach, true); }

void watcher_watch(int reach) {
    std::lock_guard lock(watcher_lock);
    send_record(watcher_channel.load(), reach, true);
}

void watcher_forget(int reach) {
    std::lock_guard lock(watcher_lock);
    send_record(watcher_channel.load(), reach, false);
}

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

}  // namespace tavrin
