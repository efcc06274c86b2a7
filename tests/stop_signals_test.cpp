// take_stop_signals: the first stop signal reaches its callback on a thread of its own, the
// ones after it do nothing, and a failure leaves the signals as they were. Each case runs in
// a child process of its own, since the handlers stay for the rest of the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "support/stop_signals.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Takes the signals, sends `first` and then every stop signal once more while the main thread
// waits. Answers the first broken expectation, or "" when all hold.
std::string first_signal_only_scenario(int first) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> seen;
    std::thread::id called_on;
    auto taken = take_stop_signals([&](int number) {
        std::lock_guard lock(mutex);
        seen.push_back(number);
        called_on = std::this_thread::get_id();
        changed.notify_all();
    });
    if (!taken) return "not taken: " + taken.error();
    ::kill(::getpid(), first);
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 30s, [&] { return !seen.empty(); })) return "no callback";
    if (called_on == std::this_thread::get_id()) return "called on the main thread";
    lock.unlock();
    // None of these may end the process or call again.
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::kill(::getpid(), number);
    std::this_thread::sleep_for(300ms);
    lock.lock();
    if (seen != std::vector<int>{first}) return "called more than once";
    return "";
}

TEST(StopSignals, TheFirstReachesItsCallbackOnAThreadOfItsOwnAndTheRestDoNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int first : {SIGTERM, SIGINT, SIGHUP}) {
        EXPECT_EXIT(
            {
                std::string broken = first_signal_only_scenario(first);
                std::cerr << broken;
                std::_Exit(broken.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "^$")
            << strsignal(first);
    }
}

// With every descriptor in use there is no pipe: the failure says so, and SIGTERM still ends
// the process as it did before.
TEST(StopSignals, WithoutAPipeTheyFailAndLeaveTheSignalsAsTheyWere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 64;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            while (::dup(2) >= 0) {
            }
            auto taken = take_stop_signals([](int) { std::_Exit(0); });
            std::cerr << (taken ? std::string("taken") : taken.error()) << std::endl;
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(30s);
            std::_Exit(1);
        },
        ::testing::KilledBySignal(SIGTERM),
        "^Could not make the pipe for stop signals: Too many open files");
}

}  // namespace
}  // namespace tavrin
