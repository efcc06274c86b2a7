#pragma once
// The program's one watcher of its owned children: a small forked process named
// "tavrin-watcher" that ends every process group still running once the program has died,
// SIGKILL included. The program holds one end of a socket to it, which every process forked
// from the program holds until exec, so the watcher sees end of file only once the program
// and every child still being set up are gone.
//
// A watcher that dies while the program runs is noticed at once by a thread of the program,
// which reaps it, warns, starts a new one and hands it every owned child still running; each
// owned start checks it too, in case that thread could not start.
#include <chrono>
#include <cstddef>
#include <vector>

namespace tavrin {

/// The most reaches the watcher keeps at once: the program starts no owned child beyond them.
inline constexpr size_t kMaxWatchedReaches = 4096;

/// The reaches of the owned children that run now, for a new watcher; see end_reaches.
using RunningReaches = std::vector<int> (*)();

/// Starts the watcher unless a live one runs, and the thread that notices its death.
/// `running` gives what a replacement watcher is handed (the first call's value is kept).
/// Answers 0, or the errno of what kept the watcher from starting (the next call tries again).
int ensure_child_watcher(RunningReaches running);

/// Tells the watcher, from a child between fork and exec, that `reach` has started.
/// Async-signal-safe.
void watcher_note_from_child(int reach);
/// Tells the watcher that `reach` runs (again: the watcher keeps each reach once).
void watcher_watch(int reach);
/// Tells the watcher that `reach` has ended and been reaped.
void watcher_forget(int reach);

/// The one way an owned child is ended, for the watcher, the time limit and the stop alike:
/// SIGTERM to every reach (minus a group's id, or a process id), then SIGKILL to those still
/// there after `grace`. Async-signal-safe, since the watcher runs it.
void end_reaches(const int* reaches, size_t count, std::chrono::milliseconds grace);

}  // namespace tavrin
