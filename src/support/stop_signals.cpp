#include "support/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "support/file_descriptor.hpp"
#include "support/fs.hpp"

namespace tavrin {

namespace {

// The write end of the pipe: the handler only writes the first signal's number into it.
std::atomic<int> stop_pipe_write{-1};

// Set by the first stop signal; lock-free, so the handler may use it.
std::atomic<bool> stop_taken{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_stop_signal(int number) {
    // A stop is under way already: whatever holds it up, this one ends the process now.
    if (stop_taken.exchange(true)) ::_exit(128 + number);
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Non-blocking, though only the first number is ever written.
    [[maybe_unused]] ssize_t written = ::write(stop_pipe_write.load(), &byte, 1);
    errno = saved;
}

}  // namespace

Result<void> take_stop_signals(std::function<void(int number)> on_stop) {
    int ends[2] = {-1, -1};
    const bool made = ::pipe2(ends, O_CLOEXEC) == 0;
    FileDescriptor read_end(ends[0]);
    FileDescriptor write_end(ends[1]);
    if (!made || ::fcntl(write_end.get(), F_SETFL, O_NONBLOCK) == -1) {
        return fail(
            fmt::format("Could not make the pipe for stop signals: {}", os_error_text(errno)));
    }
    try {
        std::thread([fd = read_end.get(), on_stop = std::move(on_stop)] {
            unsigned char byte = 0;
            ssize_t got;
            while ((got = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
            }
            if (got != 1) return;
            on_stop(byte);
            // The stop's own work is done; a main thread that has not ended the process by
            // now may be waiting for something that never comes.
            std::this_thread::sleep_for(kStopDeadline);
            ::_exit(128 + byte);
        }).detach();
    } catch (const std::system_error& e) {
        return fail(fmt::format("Could not start the thread for stop signals: {}", e.what()));
    }
    // Both ends now live as long as the process: the thread reads one, the handler writes the
    // other.
    (void)read_end.release();
    stop_pipe_write.store(write_end.release());
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kStopSignals) ::sigaction(number, &action, nullptr);
    return {};
}

}  // namespace tavrin
