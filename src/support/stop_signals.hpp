#pragma once
// SIGTERM, SIGINT and SIGHUP taken on a thread of their own, so that a stop does not wait
// for a main thread that is busy (waiting for a child process, say).
#include <signal.h>

#include <array>
#include <functional>

#include "support/result.hpp"

namespace tavrin {

/// The signals that stop the program.
inline constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGHUP};

/// From now on the first SIGTERM, SIGINT or SIGHUP calls `on_stop` with its number, on a
/// thread of its own; the signals that come after it do nothing. Call it once per process.
/// When that thread or the pipe its signals reach it through cannot be made, fails with
/// the reason and leaves the signals as they were, for the caller to take another way.
Result<void> take_stop_signals(std::function<void(int number)> on_stop);

}  // namespace tavrin
