/*
 * Runtime runs spawned tasks in FIFO order on a fixed set of detached workers, one per reported
 * hardware thread with at least one. Each spawn_blocking call gets a fresh detached thread.
 * Workers loop forever, and exceptions from any task are swallowed. shared() leaks its Runtime so
 * the pool outlives every worker. describe_panic turns a captured exception into the failure text.
 */
#include "shell/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace tavrin {

struct Runtime::Pool {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> workers;

    void start() {
        // hardware_concurrency returns 0 when the count is unknown, hence the floor of one.
        unsigned count = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i) {
            workers.emplace_back([this] { loop(); });
            workers.back().detach();
        }
    }

    void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                // The predicate guards against spurious wakeups. The task is moved out under the
                // lock and run after the lock is released, so other workers keep taking tasks
                // meanwhile.
                ready.wait(lock, [this] { return !queue.empty(); });
                task = std::move(queue.front());
                queue.pop_front();
            }
            run_guarded(task);
        }
    }

    static void run_guarded(std::function<void()>& task) {
        // A task that throws ends by itself; the runtime goes on serving.
        try {
            task();
        } catch (...) {
        }
    }
};

Runtime::Runtime() : pool_(std::make_unique<Pool>()) { pool_->start(); }

Runtime& Runtime::shared() {
    // Never destroyed: detached workers may still run while the process exits.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(pool_->mutex);
        pool_->queue.push_back(std::move(task));
    }
    // Notifying after unlocking wakes one worker per task without making it wait on the mutex just
    // released.
    pool_->ready.notify_one();
}

void Runtime::spawn_blocking(std::function<void()> work) {
    // Each call starts a new thread with no cap on how many run at once.
    std::thread([work = std::move(work)]() mutable { Pool::run_guarded(work); }).detach();
}

std::string describe_panic(std::exception_ptr error) {
    try {
        // Rethrowing recovers the thrown type. std::exception gives its what() text, a std::string
        // or C string is used as the text, and anything else gets the bare "task panicked".
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return fmt::format("task panicked with message \"{}\"", e.what());
    } catch (const std::string& text) {
        return fmt::format("task panicked with message \"{}\"", text);
    } catch (const char* text) {
        return fmt::format("task panicked with message \"{}\"", text);
    } catch (...) {
        return "task panicked";
    }
}

}  // namespace tavrin
