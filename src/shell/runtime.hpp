#pragma once
// The shared async runtime: a worker pool (one thread per CPU, started on first use) and
// blocking threads for long work. Both shells use it.
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "shell/app_handle.hpp"

namespace tavrin {

class Runtime {
public:
    /// The process-wide runtime, started on first use.
    static Runtime& shared();
    /// Runs a task on a worker thread; nothing waits for it.
    void spawn(std::function<void()> task);
    /// Runs work on a blocking thread of its own.
    void spawn_blocking(std::function<void()> work);

private:
    Runtime();
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

/// The failure text of a task whose body threw: "task panicked with message \"{what}\"", or
/// "task panicked" when the thrown value has no text. The page shows it after the command's
/// own "... task failed: " prefix, so every escaped exception reads the same way.
std::string describe_panic(std::exception_ptr error);

/// Runs `work` on the blocking threads and waits for its end. The outer error is the
/// runtime's description of a task that panicked (an exception escaped the work).
template <class F>
auto await_blocking(AppHandle& app, F work)
    -> std::expected<std::invoke_result_t<F>, std::string> {
    using T = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    app.spawn_blocking([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        if constexpr (std::is_void_v<T>) {
            future.get();
            return {};
        } else {
            return future.get();
        }
    } catch (...) {
        return std::unexpected(describe_panic(std::current_exception()));
    }
}

/// Runs `work` on the blocking threads, then `done` with its outcome on a worker thread.
/// Unlike `await_blocking`, no worker waits meanwhile: the calling task ends at once, so
/// long work never keeps the runtime from serving other tasks. The outcome's error is the
/// runtime's description of a task that panicked.
template <class F, class Done>
void spawn_blocking_then(const AppHandlePtr& app, F work, Done done) {
    using T = std::invoke_result_t<F>;
    static_assert(!std::is_void_v<T>, "the work answers a value");
    app->spawn_blocking([app, work = std::move(work), done = std::move(done)]() mutable {
        std::expected<T, std::string> outcome = std::unexpected(std::string());
        try {
            outcome = work();
        } catch (...) {
            outcome = std::unexpected(describe_panic(std::current_exception()));
        }
        app->spawn([done = std::move(done), outcome = std::move(outcome)]() mutable {
            done(std::move(outcome));
        });
    });
}

}  // namespace tavrin
