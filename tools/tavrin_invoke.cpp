// tavrin-invoke: runs one command through the real dispatcher on the headless shell.
//   tavrin-invoke [--setup] [--config KEY=VALUE]... COMMAND [ARGS_JSON]
// stdout: one line, "ok <compact JSON>" or "err <JSON string>"; exit 0, 1, or 2 when the
// name is not handled. Events go to stderr as "event <name> <payload>", opener hand-offs
// as "open <target>". SIGTERM, SIGINT or SIGHUP while the setup or the command runs stops
// every child it started, then exits with 128 plus the signal's number and prints no answer;
// a second one ends it at once, with 128 plus its own number.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <expected>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/setup_hook.hpp"
#include "lib/startup.hpp"
#include "shell/headless/headless_app.hpp"
#include "shell/invoke_texts.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/stop_signals.hpp"

namespace {

void print_help() {
    std::cout << "usage: tavrin-invoke [--setup] [--config KEY=VALUE]... COMMAND [ARGS_JSON]\n\n"
                 "Runs one command through the dispatcher without a window.\n"
                 "  --setup             run the setup hook first\n"
                 "  --config KEY=VALUE  replace a build-time configuration value\n\n"
                 "Configuration keys and their defaults:\n";
    for (const auto& [key, value] : tavrin::BuildConfig::keys_with_defaults()) {
        std::cout << "  " << key << " = " << value << "\n";
    }
}

// What the command line asks for.
struct Options {
    tavrin::BuildConfig config = tavrin::BuildConfig::defaults();
    bool setup = false;
    std::string command;
    tavrin::Json args = tavrin::Json::object();
};

// Returns the options, or the exit code to end with (0 after --help, 64 for a usage fault).
std::expected<Options, int> read_command_line(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_help();
            return std::unexpected(0);
        } else if (arg == "--setup") {
            options.setup = true;
        } else if (arg == "--config") {
            if (i + 1 == argc) {
                std::cerr << "--config needs KEY=VALUE\n";
                return std::unexpected(64);
            }
            std::string pair = argv[++i];
            auto equals = pair.find('=');
            if (equals == std::string::npos ||
                !options.config.set(pair.substr(0, equals), pair.substr(equals + 1))) {
                std::cerr << "unknown configuration value: " << pair << "\n";
                return std::unexpected(64);
            }
        } else {
            positional.push_back(std::move(arg));
        }
    }
    if (positional.empty() || positional.size() > 2) {
        print_help();
        return std::unexpected(64);
    }
    options.command = positional[0];
    if (positional.size() == 2) {
        try {
            options.args = tavrin::Json::parse(positional[1]);
        } catch (const std::exception& e) {
            std::cerr << "ARGS_JSON is not JSON: " << e.what() << "\n";
            return std::unexpected(64);
        }
    }
    return options;
}

// The headless shell with a window "main"; events and opener hand-offs go to stderr.
std::shared_ptr<tavrin::HeadlessApp> make_app(const tavrin::BuildConfig& config) {
    using namespace tavrin;
    static std::mutex stderr_lock;
    auto app = std::make_shared<HeadlessApp>(config);
    app->on_event([](std::string_view name, const Json& payload) {
        std::lock_guard lock(stderr_lock);
        std::cerr << "event " << name << " " << to_compact(payload) << "\n";
    });
    app->on_open([](std::string_view target) -> Result<void> {
        std::lock_guard lock(stderr_lock);
        std::cerr << "open " << target << "\n";
        return {};
    });
    app->add_window("main");
    return app;
}

// What ends the run: the answer, or a stop signal that came first.
struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool ok = false;
    std::string text;
    int stop_signal = 0;

    /// Takes the answer unless a stop has begun; false when it has.
    bool answer(bool success, std::string json_text) {
        std::lock_guard lock(mutex);
        if (stop_signal != 0) return false;
        ok = success;
        text = std::move(json_text);
        finished = true;
        changed.notify_all();
        return true;
    }
};

// Takes the stop signals from the start, the setup hook included: each stop is taken on the
// signal's own thread, since the main thread may be waiting on a child; an answer already
// given is printed instead, unless that takes the main thread past the stop's deadline.
// Kept past main's end: the signal thread may still reach it while the process exits.
Outcome& take_stops() {
    using namespace tavrin;
    auto& outcome = *new Outcome;
    auto taken = take_stop_signals([&outcome](int number) {
        {
            std::lock_guard lock(outcome.mutex);
            if (outcome.finished) return;
            outcome.stop_signal = number;
        }
        stop_owned_children();
        std::fflush(nullptr);
        std::_Exit(128 + number);
    });
    // Otherwise a stop signal still ends the program at once, as it does by default, and the
    // watcher then ends its children.
    if (!taken) std::cerr << taken.error() << "; a stop signal ends the program at once\n";
    return outcome;
}

// Dispatches the call, waits for its answer or a stop signal, prints and ends the process.
// Returns only when the name is not handled, with exit code 2.
int run_command(Outcome& outcome, const tavrin::AppHandlePtr& app, const std::string& command,
                tavrin::Json args) {
    using namespace tavrin;
    // Once a stop has begun the answer is not printed.
    Invoke call(command, std::move(args), app, [&outcome](bool success, std::string json_text) {
        (void)outcome.answer(success, std::move(json_text));
    });
    if (!dispatch_command(call)) {
        // Rejected here as the window shell rejects it.
        call.reject(command_not_found_text(command));
        std::cout << "err " << outcome.text << "\n";
        return 2;
    }
    std::unique_lock lock(outcome.mutex);
    outcome.changed.wait(lock, [&] { return outcome.finished; });
    const bool ok = outcome.ok;
    const std::string text = outcome.text;
    std::cout << (ok ? "ok " : "err ") << text << "\n";
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavrin;
    prepare_process();
    auto options = read_command_line(argc, argv);
    if (!options) return options.error();

    init_log_path();
    Outcome& outcome = take_stops();
    auto app = make_app(options->config);
    if (options->setup) {
        auto done = setup_app(app);
        if (!done) {
            const std::string text = to_compact(Json("Failed to setup app: " + done.error()));
            // A stop under way ends the process itself, without an answer.
            if (!outcome.answer(false, text)) for (;;) ::pause();
            std::cout << "err " << text << "\n";
            return 1;
        }
    }
    return run_command(outcome, app, options->command, std::move(options->args));
}
