#pragma once
// How `run` configures and starts a window shell without knowing which one: the plugins in
// their order, the command handler, the setup hook, the stop hook, then a build with the
// context.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_context.hpp"
#include "shell/app_handle.hpp"

namespace tavrin {

/// The program's command handler: true when it took the call.
using InvokeHandler = std::function<bool(Invoke& call)>;
/// The setup hook: runs once inside the event loop, before any command.
using SetupHook = std::function<Result<void>(const AppHandlePtr& app)>;
/// What the program does when a stop signal (SIGTERM, SIGINT, SIGHUP) comes, before the
/// event loop ends: it runs on a thread of its own, since the main thread may be waiting for
/// a command, or on the main thread when no such thread could be made.
using StopHook = std::function<void()>;

/// A platform plugin, in its standard set-up; its settings come from the context.
struct PluginSpec {
    std::string name;  // "opener", "shell"
};

/// The URL and path opener plugin.
inline PluginSpec opener_plugin() { return {"opener"}; }
/// The shell plugin (link opening; its "open" setting is read from the context).
inline PluginSpec shell_plugin() { return {"shell"}; }

struct ShellSetup {
    std::vector<PluginSpec> plugins;
    InvokeHandler invoke_handler;
    SetupHook setup;
    StopHook on_stop;
};

/// A built shell application: runs its event loop and returns the exit code.
class ShellApp {
public:
    virtual ~ShellApp() = default;
    virtual int run() = 0;
};

/// A window-shell implementation.
class ShellBackend {
public:
    virtual ~ShellBackend() = default;
    /// Builds the application; the error is the shell's description of what failed.
    virtual Result<std::unique_ptr<ShellApp>> build(ShellSetup setup, AppContext context) = 0;
};

/// The builder `run` uses: defaults, then plugins, handler and hook in the order given.
class ShellBuilder {
public:
    ShellBuilder& plugin(PluginSpec plugin) {
        setup_.plugins.push_back(std::move(plugin));
        return *this;
    }
    ShellBuilder& invoke_handler(InvokeHandler handler) {
        setup_.invoke_handler = std::move(handler);
        return *this;
    }
    ShellBuilder& setup(SetupHook hook) {
        setup_.setup = std::move(hook);
        return *this;
    }
    ShellBuilder& on_stop(StopHook hook) {
        setup_.on_stop = std::move(hook);
        return *this;
    }
    Result<std::unique_ptr<ShellApp>> build(ShellBackend& backend, AppContext context) {
        return backend.build(std::move(setup_), std::move(context));
    }

private:
    ShellSetup setup_;
};

}  // namespace tavrin
