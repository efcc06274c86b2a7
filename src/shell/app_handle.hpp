#pragma once
// What the program needs of a window shell. The GTK shell and the headless shell both
// implement it, so every command body runs unchanged in the window, in tavrin-invoke and
// in tests. Nothing here includes GTK or WebKit.
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/build_config.hpp"
#include "support/result.hpp"

namespace tavrin {

/// A window of the shell, found by its label.
class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    /// The window's label ("main").
    virtual std::string label() const = 0;
    /// Sets the inner size in logical pixels.
    virtual Result<void> set_size(double width, double height) = 0;
};

/// The application handle: shared by reference counting, usable from any thread.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    /// The shell's app data folder of the application identifier; "unknown path" without a
    /// home folder. The program asks through app_data_dir(app) of the settings store.
    virtual Result<std::filesystem::path> app_data_dir() const = 0;
    /// Local data folder of the application identifier (the same folder on macOS).
    virtual Result<std::filesystem::path> app_local_data_dir() const = 0;
    /// Sends an event with a JSON payload to every page and listener.
    virtual Result<void> emit(std::string_view event, const nlohmann::json& payload) = 0;
    /// The window with this label, or null.
    virtual std::shared_ptr<WindowHandle> get_window(std::string_view label) = 0;
    /// Hands a URL or path to the system's opener, detached, naming no application.
    virtual Result<void> open(std::string_view target) = 0;
    /// Build-time configuration values in force.
    virtual const BuildConfig& config() const = 0;
    /// Runs a task on the shared async runtime's worker threads; nothing waits for it.
    virtual void spawn(std::function<void()> task) = 0;
    /// Runs work on the runtime's blocking threads.
    virtual void spawn_blocking(std::function<void()> work) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

/// One command call from the page. Move-only; answered exactly once. A call destroyed
/// unanswered (a body that returned without answering, a task dropped) rejects with
/// "The command ended without an answer." so the page's call never waits for ever; a debug
/// build stops there with an assertion, since that is a fault of the body.
class Invoke {
public:
    using Responder = std::function<void(bool ok, std::string json_text)>;

    Invoke(std::string command, nlohmann::json args, AppHandlePtr app, Responder responder);
    /// Hands the call on; the moved-from call counts as answered and stays silent.
    Invoke(Invoke&& other) noexcept;
    /// Hands the call on; a call assigned over unanswered is rejected as on destruction.
    Invoke& operator=(Invoke&& other) noexcept;
    Invoke(const Invoke&) = delete;
    Invoke& operator=(const Invoke&) = delete;
    /// Rejects the call when it was not answered.
    ~Invoke();

    /// The command name as the page sent it.
    const std::string& command() const { return command_; }
    /// The argument object.
    const nlohmann::json& args() const { return args_; }
    /// The application handle of the invoking window.
    const AppHandlePtr& app() const { return app_; }

    /// Answers with a value's JSON text.
    void resolve(std::string json_text);
    /// Rejects with an error text (sent as a JSON string).
    void reject(std::string_view error);
    /// Answers a Result whose value is already JSON text.
    void respond(Result<std::string> json_text);
    /// True once answered.
    bool answered() const { return !responder_; }

private:
    // Rejects an unanswered call with the fixed text; a debug build asserts first.
    void reject_unanswered() noexcept;

    std::string command_;
    nlohmann::json args_;
    AppHandlePtr app_;
    Responder responder_;
};

}  // namespace tavrin
