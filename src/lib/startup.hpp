#pragma once
// Start-up pieces that do not need the window: the log path and the start-up thread.
#include <functional>
#include <string>

#include "support/result.hpp"

namespace tavrin {

/// Finds the home folder, creates the log folder (errors ignored) and fixes the log path.
/// Without a home folder the log stays off for the whole run. The child processes' warnings
/// and the file helpers' warnings go to the log from then on.
void init_log_path();

/// Runs `work` on a new thread with an 8 MiB stack and waits for it. A thread that cannot
/// be created fails with "unable to create thread with 8MiB stack: {system error}".
Result<void> run_on_startup_thread(const std::function<void()>& work);

/// Standard input, output and error made valid (reopened on the null device when closed),
/// SIGPIPE ignored, and the watcher of the owned children started.
void prepare_process();

}  // namespace tavrin
