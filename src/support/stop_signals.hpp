#pragma once
// SIGTERM, SIGINT and SIGHUP taken on a thread of their own, so that a stop does not wait
// for a main thread that is busy (waiting for a child process, say).
#include <signal.h>

#include <array>
#include <chrono>
#include <functional>

#include "support/result.hpp"

namespace tavrin {

/// The signals that stop the program.
inline constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGHUP};

/// How long the main thread has, once the stop callback has returned, to end the process
/// its own way before the signal thread ends it.
inline constexpr std::chrono::seconds kStopDeadline{3};

/// From now on the first stop signal calls `on_stop` with its number, on a thread of its
/// own. When `on_stop` returns and the process is still there `kStopDeadline` later, that
/// thread ends it with `_exit(128 + number)`, whatever the main thread is waiting for. A stop
/// signal after the first ends the process at once with `_exit(128 + its own number)`, even
/// while `on_stop` runs. Neither end flushes stdio. Call it once per process.
/// When that thread or the pipe its signals reach it through cannot be made, fails with
/// the reason and leaves the signals as they were, for the caller to take another way.
Result<void> take_stop_signals(std::function<void(int number)> on_stop);

}  // namespace tavrin
