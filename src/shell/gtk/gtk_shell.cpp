#include "shell/gtk/gtk_shell.hpp"

#include <fmt/format.h>
#include <glib-unix.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "shell/app_paths.hpp"
#include "shell/gtk/gtk_internal.hpp"
#include "shell/invoke_texts.hpp"
#include "shell/runtime.hpp"
#include "support/json.hpp"
#include "support/stop_signals.hpp"

namespace tavrin::gtk {

namespace {

std::thread::id main_thread_id;

gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Options and similar texts are never passed to the opener as a target.
Result<void> check_open_target(std::string_view target) {
    if (target.empty()) return fail("Nothing to open.");
    if (target.front() == '-') return fail(fmt::format("Refusing to open \"{}\".", target));
    return {};
}

class GtkWindowHandle : public WindowHandle {
public:
    GtkWindowHandle(std::weak_ptr<Core> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}

    std::string label() const override { return label_; }

    Result<void> set_size(double width, double height) override {
        Result<void> result = fail("window not found");
        on_main_thread_sync([&] {
            auto core = core_.lock();
            if (!core || !core->shell) return;
            WindowState* window = core->shell->window(label_);
            if (!window || !window->window) return;
            gtk_window_resize(window->window, static_cast<int>(width), static_cast<int>(height));
            result = {};
        });
        return result;
    }

private:
    std::weak_ptr<Core> core_;
    std::string label_;
};

class GtkAppHandle : public AppHandle {
public:
    explicit GtkAppHandle(std::weak_ptr<Core> core) : core_(std::move(core)) {}

    Result<std::filesystem::path> app_data_dir() const override { return resolve_app_data_dir(); }
    Result<std::filesystem::path> app_local_data_dir() const override {
        return resolve_app_data_dir();
    }

    Result<void> emit(std::string_view event, const nlohmann::json& payload) override {
        on_main_thread([core = core_, event = std::string(event), payload] {
            auto alive = core.lock();
            if (alive && alive->shell) alive->shell->emit_to_listeners(event, payload);
        });
        return {};
    }

    std::shared_ptr<WindowHandle> get_window(std::string_view label) override {
        bool found = false;
        on_main_thread_sync([&] {
            auto core = core_.lock();
            found = core && core->shell && core->shell->window(label) != nullptr;
        });
        if (!found) return nullptr;
        return std::make_shared<GtkWindowHandle>(core_, std::string(label));
    }

    Result<void> open(std::string_view target) override {
        if (auto checked = check_open_target(target); !checked) return checked;
        // A failed start reaches the page as GLib words it, naming the opener program.
        return spawn_detached(config().opener, {std::string(target)}, SpawnErrorText::GLib);
    }

    const BuildConfig& config() const override { return BuildConfig::defaults(); }
    void spawn(std::function<void()> task) override { Runtime::shared().spawn(std::move(task)); }
    void spawn_blocking(std::function<void()> work) override {
        Runtime::shared().spawn_blocking(std::move(work));
    }

private:
    std::weak_ptr<Core> core_;
};

// The engine lets a script close a window whose history holds a single entry. Giving every
// page a second entry (same document, same address) at its start makes window.close() a no-op
// for page scripts. It runs in a script world of its own, out of the page's reach.
constexpr const char* kHistoryGuard =
    "if (history.length < 2) history.pushState(history.state, \"\");";
constexpr const char* kShellWorld = "tavrin-shell";

using UserScriptPtr = GPtr<WebKitUserScript, webkit_user_script_unref>;

std::string settle_script(uint64_t call_id, bool ok, const std::string& json_text) {
    return fmt::format("window.__TAVRIN__&&window.__TAVRIN__._settle({},{},{});", call_id, ok,
                       to_compact(Json(json_text)));
}

// The default size and the size limits the configuration gives.
void set_size_limits(GtkWindow* window, const WindowConfig& config) {
    gtk_window_set_default_size(window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    GdkGeometry hints{};
    int mask = 0;
    if (config.min_width || config.min_height) {
        hints.min_width = static_cast<int>(config.min_width.value_or(0));
        hints.min_height = static_cast<int>(config.min_height.value_or(0));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT16));
        hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT16));
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask != 0) {
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
}

void set_window_behaviour(GtkWindow* window, const WindowConfig& config) {
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
}

// The configured position, or the middle of the screen when it gives none.
void set_position(GtkWindow* window, const WindowConfig& config) {
    if (config.x && config.y) {
        gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
    } else {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
}

// An icon whose pixel data does not match its size is left out.
void set_icon(GtkWindow* window, const WindowIcon& icon) {
    if (icon.width == 0 || icon.rgba.size() != size_t{icon.width} * icon.height * 4) return;
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(window, pixbuf.get());
}

// A script of the page's own world, run in the top frame before the page's scripts.
void add_page_script(WebKitUserContentManager* content, std::string_view source) {
    UserScriptPtr script(
        webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

void apply_web_view_settings(WebKitWebView* webview, const WindowConfig& config,
                             bool automation) {
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page is a static form: software painting is plenty, and it keeps far less memory
    // than compositing. A window driven by automation is composited, because without
    // compositing the engine answers "after the next presentation update" (what a WebDriver
    // screenshot waits for) only once the page paints something new, so a screenshot of a
    // page at rest would never complete.
    webkit_settings_set_hardware_acceleration_policy(
        settings, automation ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                             : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(webview, &clear);
    }
}

void run_script(WebKitWebView* webview, const std::string& script) {
    webkit_web_view_evaluate_javascript(webview, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

const char* content_type_of(std::string_view path) {
    static const std::pair<std::string_view, const char*> types[] = {
        {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},         {".json", "application/json"}, {".png", "image/png"},
        {".svg", "image/svg+xml"},    {".ico", "image/x-icon"},    {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},      {".webp", "image/webp"},     {".woff", "font/woff"},
        {".woff2", "font/woff2"},     {".ttf", "font/ttf"},        {".txt", "text/plain"},
        {".map", "application/json"}, {".wasm", "application/wasm"}};
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                    const char* content_type) {
    gsize length = body.size();
    GBytesPtr bytes(g_bytes_new(body.data(), length));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- signal trampolines ----

void on_scheme_request(WebKitURISchemeRequest* request, gpointer shell) {
    static_cast<Shell*>(shell)->handle_scheme_request(request);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<WindowState*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    auto* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(window->webview), "tavrin-shell"));
    if (shell) shell->handle_message(*window, text.get());
}

gboolean on_decide_policy(WebKitWebView* webview, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A link the page opens in a new browsing context (target "_blank" whose click the
        // page kept from the link scripts) goes to the system like the opener's open_url,
        // with the same address check; the window never opens a second view.
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && *uri) (void)shell->open_url_in_scope(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    // The window shows the application's own pages only; links elsewhere go through the
    // opener (the link scripts), never into this web view. WebKitGTK does not say which frame
    // a navigation is for, so about:blank is refused too: that keeps the top frame on our
    // page, while a new subframe still starts on its empty about:blank document, which is
    // created without asking here.
    if (shell->is_local_page(target)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    (void)webview;
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Only an automation session closes its browsing context through here: the page is not
// allowed to close the window, and its window.close() is refused by the engine because the
// page never is the only entry of its history (kHistoryGuard).
void on_webview_close(WebKitWebView* webview, gpointer) {
    if (!webkit_web_view_is_controlled_by_automation(webview)) return;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(webview));
    if (GTK_IS_WINDOW(toplevel)) gtk_widget_destroy(toplevel);
}

// One alert, confirmation or prompt of the page, shown in a dialog of our own until it is answered.
struct ScriptDialog {
    WebKitScriptDialog* request;
    GtkEntry* entry;  // the prompt's text field; none for the other kinds
};

void on_script_dialog_response(GtkDialog* widget, int response, gpointer data) {
    auto* dialog = static_cast<ScriptDialog*>(data);
    bool accepted = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(dialog->request)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog->request, accepted);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // A prompt left any other way answers null.
            if (accepted) webkit_script_dialog_prompt_set_text(dialog->request, gtk_entry_get_text(dialog->entry));
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
    }
    gtk_widget_destroy(GTK_WIDGET(widget));
}

// However the dialog goes (answered, or with its window), the page's script goes on.
void on_script_dialog_destroy(GtkWidget*, gpointer data) {
    auto* dialog = static_cast<ScriptDialog*>(data);
    webkit_script_dialog_close(dialog->request);
    webkit_script_dialog_unref(dialog->request);
    delete dialog;
}

// The engine's own dialogs are titled "JavaScript - " and the page's address, with OK the default
// of a confirmation. Ours carry the program's name, and Cancel is the default of a confirmation:
// the page asks only before it changes something. An automation session answers the engine's
// own dialogs itself, so under automation they stay.
gboolean on_script_dialog(WebKitWebView* webview, WebKitScriptDialog* request, gpointer data) {
    if (webkit_web_view_is_controlled_by_automation(webview)) return FALSE;
    auto* shell = static_cast<Shell*>(data);
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(webview));
    GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWidget* widget = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
        webkit_script_dialog_get_message(request));
    gtk_window_set_title(GTK_WINDOW(widget), shell->context().product_name.c_str());
    GtkWidget* cancel = question ? gtk_dialog_add_button(GTK_DIALOG(widget), "_Cancel", GTK_RESPONSE_CANCEL)
                                 : nullptr;
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(widget), "_OK", GTK_RESPONSE_OK);
    auto* dialog = new ScriptDialog{webkit_script_dialog_ref(request), nullptr};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        dialog->entry = GTK_ENTRY(gtk_entry_new());
        gtk_entry_set_text(dialog->entry, webkit_script_dialog_prompt_get_default_text(request));
        gtk_entry_set_activates_default(dialog->entry, TRUE);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
        gtk_box_pack_end(GTK_BOX(area), GTK_WIDGET(dialog->entry), FALSE, FALSE, 0);
    }
    // Enter answers the default: OK for an alert or a prompt (the text typed), Cancel for a
    // confirmation. Escape and the window's close button answer as Cancel does.
    bool confirmation = question && type != WEBKIT_SCRIPT_DIALOG_PROMPT;
    GtkWidget* preferred = confirmation ? cancel : ok;
    gtk_dialog_set_default_response(GTK_DIALOG(widget), confirmation ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    g_signal_connect(widget, "response", G_CALLBACK(on_script_dialog_response), dialog);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_script_dialog_destroy), dialog);
    gtk_widget_show_all(widget);
    gtk_widget_grab_focus(dialog->entry ? GTK_WIDGET(dialog->entry) : preferred);
    return TRUE;
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* shell = static_cast<Shell*>(data);
    if (WindowState* window = shell->window_of(webview)) {
        window->listeners.clear();
        g_object_set_data(G_OBJECT(webview), "tavrin-page",
                          GUINT_TO_POINTER(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(webview), "tavrin-page")) + 1));
    }
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<WindowState*>(data);
    auto* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(window->window), "tavrin-shell"));
    if (shell) shell->window_closed(*window);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    static bool handed_out = false;
    if (handed_out) return nullptr;
    auto windows = shell->windows();
    if (windows.empty()) return nullptr;
    handed_out = true;
    return windows.front()->webview;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    GPtr<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), shell->context().package.package_name.c_str());
    const SemVer& version = shell->context().version;
    webkit_application_info_set_version(info.get(), version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

}  // namespace

bool is_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void on_main_thread(std::function<void()> work) {
    if (is_main_thread()) {
        work();
        return;
    }
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                               new std::function<void()>(std::move(work)), delete_posted);
}

void on_main_thread_sync(const std::function<void()>& work) {
    if (is_main_thread()) {
        work();
        return;
    }
    std::promise<void> done;
    on_main_thread([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

Shell::Shell(ShellSetup setup, AppContext context)
    : setup_(std::move(setup)), context_(std::move(context)), core_(std::make_shared<Core>()) {
    main_thread_id = std::this_thread::get_id();
    core_->shell = this;
    handle_ = std::make_shared<GtkAppHandle>(core_);
#ifdef TAVRIN_DEV_BUILD
    dev_build_ = true;
#endif
    const char* automation = std::getenv("TAVRIN_AUTOMATION");
    automation_ = automation != nullptr && std::string_view(automation) == "1";

    web_context_.reset(webkit_web_context_new());
    webkit_web_context_register_uri_scheme(web_context_.get(), kScheme, on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
        g_signal_connect(web_context_.get(), "automation-started",
                         G_CALLBACK(on_automation_started), this);
    }
    loop_.reset(g_main_loop_new(nullptr, FALSE));
}

Shell::~Shell() {
    {
        std::lock_guard lock(core_->mutex);
        core_->shell = nullptr;
    }
    for (auto& window : windows_) {
        if (window->window) {
            g_object_set_data(G_OBJECT(window->window), "tavrin-shell", nullptr);
            gtk_widget_destroy(GTK_WIDGET(window->window));
        }
    }
}

const nlohmann::json& Shell::plugin_settings(std::string_view plugin) const {
    static const nlohmann::json none = nlohmann::json::object();
    if (!context_.plugins.is_object()) return none;
    auto found = context_.plugins.find(plugin);
    return found == context_.plugins.end() ? none : *found;
}

bool Shell::has_plugin(std::string_view name) const {
    for (const PluginSpec& plugin : setup_.plugins) {
        if (plugin.name == name) return true;
    }
    return false;
}

WindowState* Shell::window(std::string_view label) {
    for (auto& window : windows_) {
        if (window->label == label) return window.get();
    }
    return nullptr;
}

std::vector<WindowState*> Shell::windows() {
    std::vector<WindowState*> list;
    for (auto& window : windows_) list.push_back(window.get());
    return list;
}

WindowState* Shell::window_of(WebKitWebView* webview) {
    for (auto& window : windows_) {
        if (window->webview == webview) return window.get();
    }
    return nullptr;
}

bool Shell::is_local_page(std::string_view uri) const {
    std::string origin = std::string(kOrigin) + "/";
    if (uri.starts_with(origin)) return true;
    if (dev_build_) {
        std::string dev = context_.build.dev_url.origin() + "/";
        if (uri.starts_with(dev)) return true;
    }
    return false;
}

void Shell::create_window(const WindowConfig& config) {
    auto state = std::make_unique<WindowState>();
    state->label = config.label;
    state->config = config;
    state->always_on_top = config.always_on_top;

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, config.title.c_str());
    set_size_limits(window, config);
    set_window_behaviour(window, config);
    set_position(window, config);
    set_icon(window, context_.default_window_icon);

    GObjectPtr<WebKitUserContentManager> content = make_user_content();
    auto* webview = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
        content.get(), "is-controlled-by-automation", automation_, nullptr));
    apply_web_view_settings(webview, config, automation_);

    state->window = window;
    state->webview = webview;
    state->content = content.get();  // kept alive by the web view's own reference
    connect_window_signals(*state);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
    windows_.push_back(std::move(state));

    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    if (config.visible) gtk_widget_show_all(GTK_WIDGET(window));
}

GObjectPtr<WebKitUserContentManager> Shell::make_user_content() const {
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler(content.get(), "tavrin");
    UserScriptPtr guard(webkit_user_script_new_for_world(
        kHistoryGuard, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), guard.get());
    add_page_script(content.get(), scripts::bridge);
    for (const PluginSpec& plugin : setup_.plugins) {
        if (plugin.name == "opener") add_page_script(content.get(), scripts::opener_links);
        if (plugin.name == "shell") add_page_script(content.get(), scripts::shell_links);
    }
    return content;
}

void Shell::connect_window_signals(WindowState& state) {
    g_object_set_data(G_OBJECT(state.webview), "tavrin-shell", this);
    g_object_set_data(G_OBJECT(state.window), "tavrin-shell", this);
    g_signal_connect(state.content, "script-message-received::tavrin",
                     G_CALLBACK(on_script_message), &state);
    g_signal_connect(state.webview, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(state.webview, "create", G_CALLBACK(on_create), this);
    g_signal_connect(state.webview, "close", G_CALLBACK(on_webview_close), this);
    g_signal_connect(state.webview, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(state.webview, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(state.window, "destroy", G_CALLBACK(on_destroy), &state);
}

void Shell::load_pages() {
    for (auto& window : windows_) {
        std::string uri = dev_build_ ? context_.build.dev_url.origin() + "/" + window->config.url
                                     : fmt::format("{}/{}", kOrigin, window->config.url);
        webkit_web_view_load_uri(window->webview, uri.c_str());
    }
}

int Shell::run() {
    for (const WindowConfig& config : context_.windows) {
        if (config.create) create_window(config);
    }
    // The setup hook runs first inside the loop, before any page can invoke a command.
    auto start = new std::function<void()>([this] {
        if (setup_.setup) {
            auto done = setup_.setup(handle_);
            if (!done) {
                std::fputs(fmt::format("Failed to setup app: {}\n", done.error()).c_str(), stderr);
                std::fflush(stderr);
                stop(101);
                return;
            }
        }
        load_pages();
    });
    g_idle_add_full(G_PRIORITY_HIGH, run_posted, start, delete_posted);
    // A stop signal runs the stop hook and then ends the loop, with 128 plus the signal's
    // number as the exit code. It is taken on a thread of its own, since a command on the main
    // thread may be waiting for a child: the hook ends the children, the command answers, and
    // the loop gets to its end. A main thread that does not come back in time (a pipe held
    // open by someone else, a server that never answers) is not waited for: that thread ends
    // the process a few seconds after the hook, and a second stop signal ends it at once.
    const std::function<void(int)> take_stop =
        [on_stop = setup_.on_stop, weak = std::weak_ptr<Core>(core_)](int number) {
            if (on_stop) on_stop();
            on_main_thread([weak, number] {
                auto core = weak.lock();
                if (core && core->shell) core->shell->stop(128 + number);
            });
        };
    auto taken = take_stop_signals(take_stop);
    // Without that thread the loop takes them, once the main thread is free, and only then.
    struct StopSignal {
        const std::function<void(int)>* take;
        int number;
    };
    std::array<StopSignal, kStopSignals.size()> stops{};
    for (size_t i = 0; i < stops.size(); ++i) stops[i] = {&take_stop, kStopSignals[i]};
    auto on_stop_signal = [](gpointer data) -> gboolean {
        auto* entry = static_cast<StopSignal*>(data);
        (*entry->take)(entry->number);
        return G_SOURCE_CONTINUE;
    };
    // The sources point into `stops`, so they go before it does, however run() ends.
    struct Sources {
        std::vector<guint> ids;
        ~Sources() {
            for (guint id : ids) g_source_remove(id);
        }
    } sources;
    if (!taken) {
        std::fputs(fmt::format("{}; the event loop takes them instead\n", taken.error()).c_str(),
                   stderr);
        std::fflush(stderr);
        for (StopSignal& entry : stops)
            sources.ids.push_back(g_unix_signal_add(entry.number, on_stop_signal, &entry));
    }
    if (!windows_.empty() || setup_.setup) g_main_loop_run(loop_.get());
    return exit_code_;
}

void Shell::stop(int exit_code) {
    exit_code_ = exit_code;
    g_main_loop_quit(loop_.get());
}

void Shell::window_closed(WindowState& window) {
    window.window = nullptr;
    window.webview = nullptr;
    std::erase_if(windows_, [&](const auto& state) { return state.get() == &window; });
    if (windows_.empty()) g_main_loop_quit(loop_.get());
}

void Shell::answer(WebKitWebView* webview, uint64_t call_id, bool ok, const std::string& json_text) {
    run_script(webview, settle_script(call_id, ok, json_text));
}

void Shell::handle_message(WindowState& window, std::string_view text) {
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned() ||
        !message.contains("cmd") || !message["cmd"].is_string()) {
        return;  // not a call of the bridge: nothing to answer
    }
    uint64_t call_id = message["id"].get<uint64_t>();
    std::string command = message["cmd"].get<std::string>();
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    if (args.is_null()) args = nlohmann::json::object();
    const char* uri = webkit_web_view_get_uri(window.webview);

    if (auto plugin = parse_plugin_command(command)) {
        CallOrigin origin{window.label, window.label, is_local_page(uri ? uri : "")};
        if (auto allowed = check_plugin_access(context_, command, origin); !allowed) {
            answer(window.webview, call_id, false, to_compact(Json(allowed.error())));
            return;
        }
        auto result = run_plugin_command(window, *plugin, args);
        answer(window.webview, call_id, result.has_value(),
               result ? to_compact(*result) : to_compact(Json(result.error())));
        return;
    }

    // The program's own commands: no access rule; answered once, from any thread.
    std::weak_ptr<Core> core = core_;
    std::string label = window.label;
    guint page = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window.webview), "tavrin-page"));
    Invoke call(command, std::move(args), handle_, [core, label, page, call_id](bool ok, std::string json_text) {
        on_main_thread([core, label, page, call_id, ok, json_text = std::move(json_text)] {
            auto alive = core.lock();
            if (!alive || !alive->shell) return;
            WindowState* target = alive->shell->window(label);
            if (!target || !target->webview) return;
            // An answer for a page that has since been replaced is dropped.
            if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(target->webview), "tavrin-page")) != page) return;
            run_script(target->webview, settle_script(call_id, ok, json_text));
        });
    });
    bool handled = setup_.invoke_handler && setup_.invoke_handler(call);
    if (!handled) call.reject(command_not_found_text(command));
}

void Shell::handle_scheme_request(WebKitURISchemeRequest* request) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string prefix = std::string(kOrigin);
    std::string key;
    if (uri.starts_with(prefix) && (uri.size() == prefix.size() || uri[prefix.size()] == '/' ||
                                    uri[prefix.size()] == '?')) {
        key = std::string(uri.substr(prefix.size()));
        if (size_t hash = key.find('#'); hash != std::string::npos) key.resize(hash);
    }
    std::optional<std::string> body;
    if (!key.empty()) body = context_.assets.get(key);
    if (!body) {
        finish_request(request, 404, "Not Found", "not found", "text/plain");
        return;
    }
    std::string_view path = key;
    if (size_t query = path.find('?'); query != std::string_view::npos) path = path.substr(0, query);
    finish_request(request, 200, "OK", std::move(*body), content_type_of(path));
}

void Shell::emit_to_listeners(std::string_view event, const nlohmann::json& payload, std::string_view target_label) {
    for (auto& window : windows_) {
        if (!window->webview) continue;
        for (const Listener& listener : window->listeners) {
            if (listener.event != event) continue;
            if (!target_label.empty() && !listener.target_label.empty() && listener.target_label != target_label) {
                continue;
            }
            nlohmann::json delivered = {{"event", listener.event}, {"id", listener.id}, {"payload", payload}};
            run_script(window->webview,
                       fmt::format("window.__TAVRIN__&&window.__TAVRIN__._event({},{});",
                                   listener.handler, to_compact(delivered)));
        }
    }
}

Result<void> Shell::open_with_system(std::string_view target) const { return handle_->open(target); }

Result<void> Shell::open_url_in_scope(std::string_view url) const {
    auto scope = context_.access.global_scopes.find("opener");
    if (scope == context_.access.global_scopes.end() || !scope_allows_url(scope->second, url)) {
        return fail(fmt::format("Not allowed to open url {}", url));
    }
    return open_with_system(url);
}

namespace {

class GtkBackend : public ShellBackend {
public:
    Result<std::unique_ptr<ShellApp>> build(ShellSetup setup, AppContext context) override {
        if (!gtk_init_check(nullptr, nullptr)) {
            return fail("failed to initialise GTK: cannot open display");
        }
        if (context.windows.empty()) return fail("the application context defines no window");
        struct App : ShellApp {
            std::unique_ptr<Shell> shell;
            int run() override { return shell->run(); }
        };
        auto app = std::make_unique<App>();
        app->shell = std::make_unique<Shell>(std::move(setup), std::move(context));
        return std::unique_ptr<ShellApp>(std::move(app));
    }
};

}  // namespace

}  // namespace tavrin::gtk

namespace tavrin {

std::unique_ptr<ShellBackend> make_gtk_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace tavrin
