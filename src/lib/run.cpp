#include "lib/run.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "commands/dispatch.hpp"
#include "lib/setup_hook.hpp"
#include "lib/startup.hpp"
#include "support/process.hpp"

namespace tavrin {

namespace {

void print_error(const std::string& message) {
    std::fputs((message + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// Ends the owned children once, for a stop signal or the loop's end, whichever asks first;
// the other waits for that end. Their stop callbacks (a stopped sign-in's log line) run once.
void stop_children_once() {
    static std::once_flag once;
    std::call_once(once, [] { stop_owned_children(); });
}

}  // namespace

int run_with_shell(ShellBackend& backend, AssetStore assets) {
    init_log_path();

    ShellBuilder builder;
    builder.plugin(opener_plugin())
        .plugin(shell_plugin())
        .invoke_handler(dispatch_command)
        .setup(setup_app)
        .on_stop(stop_children_once);

    std::optional<Result<AppContext>> context;
    auto started = run_on_startup_thread([&] {
        try {
            context = context_thread_main(assets);
        } catch (const std::exception& e) {
            context = fail(e.what());
        }
    });
    if (!started) {
        print_error(started.error());
        return kStartupFailureCode;
    }
    if (!context || !*context) {
        print_error(fmt::format("the generated application context failed during its creation: {}",
                                context ? context->error() : "no context"));
        return kStartupFailureCode;
    }

    auto app = builder.build(backend, std::move(**context));
    if (!app) {
        print_error(fmt::format("error while running Quorvel Tavrin: {}", app.error()));
        return kStartupFailureCode;
    }
    int code = (*app)->run();
    // However the loop ended, nothing the program started may outlive it.
    stop_children_once();
    // Commands may still run on other threads, woken by their children's end, and reach the
    // shell and the log until the process is gone: the shell is never torn down under them.
    (void)app->release();
    return code;
}

}  // namespace tavrin
