// take_stop_signals: the first stop signal reaches its callback on a thread of its own; a
// second one ends the process at once; a main thread that has not ended the process a while
// after the callback returned is not waited for; and a failure leaves the signals as they
// were. Each case runs in a child process of its own, since the handlers stay for the rest
// of the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "support/stop_signals.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Long enough to stand for "never" in a test: whatever waits this long has hung.
constexpr auto kForever = 60s;

// Written with write(2), which a thread may use while another one is ending the process.
void say(const char* text) {
    [[maybe_unused]] ssize_t written = ::write(2, text, std::strlen(text));
}

// Takes the signals with a callback that never returns, sends `first`, and once the callback
// runs sends `second`, which must end the process. Answers the first broken expectation.
std::string second_signal_scenario(int first, int second) {
    std::mutex mutex;
    std::condition_variable changed;
    bool called = false;
    std::thread::id called_on;
    auto taken = take_stop_signals([&](int number) {
        {
            std::lock_guard lock(mutex);
            called = number == first;
            called_on = std::this_thread::get_id();
        }
        changed.notify_all();
        std::this_thread::sleep_for(kForever);
    });
    if (!taken) return "not taken: " + taken.error();
    ::kill(::getpid(), first);
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 30s, [&] { return called; })) return "no callback for the first";
    if (called_on == std::this_thread::get_id()) return "called on the main thread";
    lock.unlock();
    ::kill(::getpid(), second);
    std::this_thread::sleep_for(kForever);
    return "the second signal did not end the process";
}

TEST(StopSignals, TheFirstReachesItsCallbackOnAThreadOfItsOwnAndASecondEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        int first;
        int second;
    } cases[] = {{SIGTERM, SIGINT}, {SIGINT, SIGHUP}, {SIGHUP, SIGTERM}, {SIGTERM, SIGTERM}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                std::cerr << second_signal_scenario(c.first, c.second);
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(128 + c.second), "^$")
            << strsignal(c.first) << ", then " << strsignal(c.second);
    }
}

// The main thread stays blocked: the process ends, with 128 plus the signal's number, once
// the callback is done and the deadline after it has passed, also when the callback takes
// longer than the deadline itself.
TEST(StopSignals, AMainThreadThatNeverComesBackIsNotWaitedForPastTheDeadline) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        int number;
        std::chrono::milliseconds callback_takes;
    } cases[] = {{SIGTERM, kStopDeadline + 1s}, {SIGINT, 0ms}, {SIGHUP, 0ms}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                auto taken = take_stop_signals([&](int) {
                    std::this_thread::sleep_for(c.callback_takes);
                    say("callback done\n");
                });
                if (!taken) std::_Exit(2);
                ::kill(::getpid(), c.number);
                std::this_thread::sleep_for(kForever);
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(128 + c.number), "^callback done\n$")
            << strsignal(c.number);
    }
}

// A main thread that ends the process soon after the callback has returned ends it its own
// way: the deadline does not cut it short.
TEST(StopSignals, AMainThreadThatEndsTheProcessInTimeEndsItItsOwnWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool stopped = false;
            auto taken = take_stop_signals([&](int) {
                std::lock_guard lock(mutex);
                stopped = true;
                changed.notify_all();
            });
            if (!taken) std::_Exit(2);
            ::kill(::getpid(), SIGTERM);
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, 30s, [&] { return stopped; })) std::_Exit(1);
            // Its own work to the end takes a moment, well within the deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(kStopDeadline) / 6);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(7), "^$");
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
