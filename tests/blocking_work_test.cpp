/*
 * Checks the two runtime helpers that run blocking work away from the task workers. await_blocking
 * hands back the work's own Result, or a "task panicked" text when the work throws.
 * spawn_blocking_then passes the same kind of outcome to a callback. The second test holds every
 * blocking job on one shared condition variable until a task spawned afterwards has run, which
 * shows that the waiting jobs leave the workers free.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell/headless/headless_app.hpp"
#include "shell/runtime.hpp"
#include "support/result.hpp"

namespace tavrin {
namespace {

// The task commands answer their failure text followed by this description when their
// blocking work throws; the runtime keeps serving afterwards.
TEST(AwaitBlocking, ValuesErrorsAndPanics) {
    HeadlessApp app;
    auto value = await_blocking(app, [] { return Result<int>(7); });
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(**value, 7);

    auto error = await_blocking(app, [] { return Result<int>(fail("no")); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->error(), "no");

    // A thrown std::exception puts its what() text, in quotes, into the panic message.
    auto panicked = await_blocking(app, []() -> Result<int> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(panicked.has_value());
    EXPECT_EQ(panicked.error(), "task panicked with message \"boom\"");

    // A thrown value that is not a std::exception gives only the bare text, with no message.
    auto bare = await_blocking(app, []() -> Result<int> { throw 3; });
    EXPECT_EQ(bare.error(), "task panicked");

    // A success after two panics shows that neither throw left the runtime broken.
    auto after = await_blocking(app, [] { return Result<int>(8); });
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(**after, 8);
}

// More sign-ins and installs than there are workers may run at once: none of them keeps a
// worker waiting, so a task spawned meanwhile still runs.
TEST(SpawnBlockingThen, NoWorkerWaitsWhileTheWorkRuns) {
    auto app = std::make_shared<HeadlessApp>();
    // One more job than the hardware thread count, and at least two, so the jobs outnumber the
    // threads.
    const int works = static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 1;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool other_ran = false;
    int values = 0;
    std::vector<std::string> errors;

    for (int i = 0; i < works; ++i) {
        // The shared_ptr is captured by value so that the app stays alive inside every spawned
        // task.
        app->spawn([&, app, i] {
            spawn_blocking_then(
                app,
                [&, i]() -> Result<int> {
                    std::unique_lock lock(mutex);
                    // Each job blocks here until the main thread sets released, and that happens
                    // only after the other task has run.
                    changed.wait(lock, [&] { return released; });
                    // Exactly one job throws, so the callbacks should report one panic text and
                    // works - 1 values of 1.
                    if (i == 0) throw std::runtime_error("boom");
                    return 1;
                },
                [&](std::expected<Result<int>, std::string> outcome) {
                    std::lock_guard lock(mutex);
                    // The outer expected holds the job's Result; ** unwraps both to reach the int.
                    if (outcome) values += **outcome;
                    else errors.push_back(outcome.error());
                    changed.notify_all();
                });
        });
    }
    app->spawn([&] {
        std::lock_guard lock(mutex);
        other_ran = true;
        changed.notify_all();
    });

    std::unique_lock lock(mutex);
    // If the blocking jobs tied up the workers, this task would never run and the wait would time
    // out after 30 seconds.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return other_ran; }));
    released = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30),
                     [&] { return values + static_cast<int>(errors.size()) == works; });
    EXPECT_EQ(values, works - 1);
    EXPECT_EQ(errors, std::vector<std::string>{"task panicked with message \"boom\""});
}

}  // namespace
}  // namespace tavrin
