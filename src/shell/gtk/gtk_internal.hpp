#pragma once
// Internals of the GTK shell shared by its source files. Only src/shell/gtk/ includes GTK
// and WebKit headers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/access.hpp"
#include "shell/app_context.hpp"
#include "shell/shell_backend.hpp"
#include "support/glib_ptr.hpp"
#include "support/process.hpp"

namespace tavrin::gtk {

namespace scripts {
extern const std::string_view bridge;
extern const std::string_view opener_links;
extern const std::string_view shell_links;
}  // namespace scripts

/// The custom URL scheme the page is served from, and its origin.
inline constexpr const char* kScheme = "tavrin";
inline constexpr const char* kOrigin = "tavrin://localhost";
/// The shell's own version, answered by "plugin:app|shell_version".
inline constexpr const char* kShellVersion = "1.0.0";

/// One page listener registered through "plugin:event|listen".
struct Listener {
    uint64_t id = 0;
    std::string event;
    std::string target_label;  // empty: any target
    int64_t handler = 0;
};

/// A window with its web view (main thread only).
struct WindowState {
    std::string label;
    WindowConfig config;
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::vector<Listener> listeners;
    bool always_on_top = false;
};

class Shell;

/// State shared between the main thread and the handles other threads hold.
struct Core {
    std::mutex mutex;
    Shell* shell = nullptr;  // null once the event loop has ended
};

/// Runs `work` on the main loop; when the caller is already on the main thread it runs now.
void on_main_thread(std::function<void()> work);
/// Runs `work` on the main loop and waits for it.
void on_main_thread_sync(const std::function<void()>& work);
/// True on the thread that runs the event loop.
bool is_main_thread();

/// The GTK shell application: owns the context, the windows and the event loop.
class Shell {
public:
    Shell(ShellSetup setup, AppContext context);
    ~Shell();

    /// Creates the configured windows, runs the setup hook, loads the pages and runs the
    /// event loop; returns its exit code.
    int run();
    /// Ends the event loop, whose run() then answers `exit_code` (main thread).
    void stop(int exit_code);

    const AppContext& context() const { return context_; }
    std::shared_ptr<Core> core() const { return core_; }
    const nlohmann::json& plugin_settings(std::string_view plugin) const;
    bool has_plugin(std::string_view name) const;

    WindowState* window(std::string_view label);
    std::vector<WindowState*> windows();
    /// The window whose web view this is.
    WindowState* window_of(WebKitWebView* webview);

    /// Sends an event to every listener of every page (main thread).
    void emit_to_listeners(std::string_view event, const nlohmann::json& payload,
                           std::string_view target_label = {});
    /// Hands a URL or path to the system's opener, detached.
    Result<void> open_with_system(std::string_view target) const;
    /// Hands an address to the system's opener when the opener's scope allows it.
    Result<void> open_url_in_scope(std::string_view url) const;

    /// The pages of the application itself.
    bool is_local_page(std::string_view uri) const;

    // Signal entry points.
    void handle_message(WindowState& window, std::string_view text);
    void handle_scheme_request(WebKitURISchemeRequest* request);
    void window_closed(WindowState& window);

private:
    void create_window(const WindowConfig& config);
    /// The message handler and the scripts every page of a window starts with.
    GObjectPtr<WebKitUserContentManager> make_user_content() const;
    void connect_window_signals(WindowState& state);
    void load_pages();
    void answer(WebKitWebView* webview, uint64_t call_id, bool ok, const std::string& json_text);
    Result<nlohmann::json> run_plugin_command(WindowState& window, const PluginCommand& command,
                                              const nlohmann::json& args);

    // Plugin groups (gtk_plugins.cpp).
    Result<nlohmann::json> event_command(WindowState& caller, std::string_view name, const nlohmann::json& args);
    Result<nlohmann::json> window_command(WindowState& caller, std::string_view name, const nlohmann::json& args);
    Result<nlohmann::json> webview_command(WindowState& caller, std::string_view name, const nlohmann::json& args);
    Result<nlohmann::json> app_command(std::string_view name, const nlohmann::json& args);
    Result<nlohmann::json> opener_command(std::string_view name, const nlohmann::json& args);
    Result<nlohmann::json> shell_command(std::string_view name, const nlohmann::json& args);

    ShellSetup setup_;
    AppContext context_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<AppHandle> handle_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::vector<std::unique_ptr<WindowState>> windows_;
    GPtr<GMainLoop, g_main_loop_unref> loop_;
    int exit_code_ = 0;
    uint64_t next_listener_ = 1;
    bool automation_ = false;
    bool dev_build_ = false;
};

}  // namespace tavrin::gtk
