/*
 * Gets the process and the log ready before the window exists. The standard descriptors are made
 * valid, SIGPIPE is ignored and the child watcher is started. The log path is fixed under the home
 * folder, and start-up work can run on a joined thread with a larger stack.
 */
#include "lib/startup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/log.hpp"
#include "support/fs.hpp"
#include "support/home.hpp"
#include "support/locations.hpp"
#include "support/process.hpp"

namespace tavrin {

void init_log_path() {
    // What the child processes' and the file helpers' layer has to warn of goes to the log.
    set_support_warning_sink([](std::string_view message) { append_log("WARN", message); });
    auto home = home_dir();
    if (!home) return;
    std::filesystem::path folder = log_dir_in(*home);
    // A failed creation does not stop the path from being set below.
    [[maybe_unused]] auto ignored = create_dir_all(folder);
    set_log_path(folder / "tavrin.log");
}

Result<void> run_on_startup_thread(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer that
    // pthread_create takes; its argument is the address of `work`.
    auto entry = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    int error = pthread_create(&thread, &attributes, entry,
                               const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return fail(fmt::format("unable to create thread with 8MiB stack: {}", os_error_text(error)));
    }
    // Joining before returning keeps `work` alive for the thread's whole run.
    pthread_join(thread, nullptr);
    return {};
}

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            // open takes the lowest free descriptor. When fd is the lowest closed one it is
            // reopened in place and needs no dup2.
            if (null_fd >= 0 && null_fd != fd) {
                dup2(null_fd, fd);
                ::close(null_fd);
            }
        }
    }
    // Writes to a closed pipe then fail with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // Forked while the process is still small and has one thread.
    start_child_watcher();
}

}  // namespace tavrin
