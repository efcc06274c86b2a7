#pragma once
// The sign-in clients that are running, so that none of them outlives the program: a
// client left behind keeps the OAuth callback port, and the next sign-in cannot take it.
#include <chrono>
#include <string>

namespace tavrin {

/// How long stopping waits after SIGTERM before it sends SIGKILL.
inline constexpr std::chrono::milliseconds kSignInStopGrace{2000};

/// Notes a running sign-in client for `url`; `group` is its process group, which the client
/// leads. Once stopping has begun, a client that starts is stopped at once.
void add_signin_client(int group, std::string url);
/// Forgets the client of that group once it has ended.
void remove_signin_client(int group);

/// Ends every sign-in client still running together with what it started: SIGTERM to each
/// group, then SIGKILL to those still there after the grace. Logs "Stopped an unfinished
/// sign-in for {url}" at INFO for each. Call it on a normal thread, never from a signal
/// handler; from then on the program is taken to be ending.
void stop_unfinished_signins(std::chrono::milliseconds grace = kSignInStopGrace);

}  // namespace tavrin
