// The shell's own commands ("plugin:<plugin>|<name>") that the access rules let through.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <regex>

#include "shell/invoke_texts.hpp"
#include "shell/plugin_args.hpp"
#include "shell/gtk/gtk_internal.hpp"
#include "shell/path_commands.hpp"
#include "support/json.hpp"

namespace tavrin::gtk {

namespace {

using Json = nlohmann::json;

// Builds the name a page sends for a shell command, used to prefix error texts: plugin "window"
// with name "title" gives "plugin:window|title".
std::string full_name(std::string_view plugin, std::string_view name) {
    return fmt::format("plugin:{}|{}", plugin, name);
}

// Refuses any call that names an application in "with". An absent or null "with" passes, so
// targets only ever go to the system's default opener. Both the opener and the shell groups run
// this check before they look at the command name.
Result<void> no_named_application(const Json& args, std::string_view plugin, std::string_view name) {
    if (args.is_object() && args.contains("with") && !args["with"].is_null()) {
        return fail(fmt::format("{}: opening with a named application is not allowed", full_name(plugin, name)));
    }
    return {};
}

// The same failure answers an unknown group, a group whose plugin is not configured, and an
// unknown command within a group.
Result<Json> not_provided(std::string_view plugin, std::string_view name) {
    return fail(fmt::format("{} is not provided by this window shell", full_name(plugin, name)));
}

// GTK measures in logical pixels, and the page gets physical ones. At scale 2, a width of 800 and
// a height of 600 answer 1600 and 1200.
Json physical_size(int width, int height, int scale) {
    return {{"width", width * scale}, {"height", height * scale}};
}

Json physical_position(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// A null monitor answers JSON null, so callers can pass GDK's lookups straight through. The name
// is the monitor's model, or null when GDK reports none. The geometry and the work area are both
// scaled by the monitor's own factor, not the window's.
Json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) return nullptr;
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model ? Json(model) : Json(nullptr)},
            {"size", physical_size(geometry.width, geometry.height, scale)},
            {"position", physical_position(geometry.x, geometry.y, scale)},
            {"workArea",
             {{"position", physical_position(work.x, work.y, scale)},
              {"size", physical_size(work.width, work.height, scale)}}},
            {"scaleFactor", scale}};
}

// Falls back to monitor 0 when GDK names no primary monitor. It answers null only on a display
// with no monitors at all.
GdkMonitor* primary_or_first(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

// One command of a plugin group, in the manner of the program's own command table: its
// name and the function that answers it.
template <class Call>
struct CommandRow {
    std::string_view name;
    // A plain function pointer, so each table can be a constexpr array.
    Result<Json> (*answer)(const Call&);
};

// The row named `name`, or null.
template <class Call, std::size_t N>
const CommandRow<Call>* find_row(const std::array<CommandRow<Call>, N>& table,
                                 std::string_view name) {
    // A linear search over the row names. For duplicate names the first row wins.
    auto row = std::ranges::find(table, name, &CommandRow<Call>::name);
    return row == table.end() ? nullptr : &*row;
}

// An event command with its checked event name.
struct EventCall {
    std::string_view name;
    // Refers to the checked name held by event_command, so an EventCall is valid only during that
    // call.
    const std::string& event;
    const Json& args;
    Shell& shell;
    WindowState& caller;
    // Refers to Shell::next_listener_. Ids therefore start at 1 and are never reused in any
    // window, which lets unlisten name a listener without its window.
    uint64_t& next_listener;  // the shell's next listener id
};

// The window label a target names; empty for any target.
std::string target_label(const Json& target) {
    if (!target.is_object()) return "";
    std::string kind = target.value("kind", "Any");
    if (kind == "Any" || kind == "App") return "";
    return target.value("label", "");
}

// The listener joins the calling window's list, and its id goes back to the page for unlisten. The
// handler must be a JSON integer; it is the number later passed to the page's _event callback.
Result<Json> add_listener(const EventCall& call) {
    auto handler = plugin_arg(call.args, "event", call.name, "handler");
    if (!handler) return fail(handler.error());
    if (!(*handler)->is_number_integer()) {
        return fail(plugin_arg_type_error("event", call.name, "handler", **handler, "a number"));
    }
    Listener listener;
    listener.id = call.next_listener++;
    listener.event = call.event;
    listener.target_label = target_label(call.args.value("target", Json()));
    listener.handler = (*handler)->get<int64_t>();
    call.caller.listeners.push_back(listener);
    return listener.id;
}

// Removes a listener only from the caller's own window, and only when both the id and the event
// name match. An unknown id is not an error and answers null. A negative eventId fails the
// unsigned check.
Result<Json> remove_listener(const EventCall& call) {
    auto event_id = plugin_arg(call.args, "event", call.name, "eventId");
    if (!event_id) return fail(event_id.error());
    if (!(*event_id)->is_number_unsigned()) {
        return fail(plugin_arg_type_error("event", call.name, "eventId", **event_id, "u64"));
    }
    uint64_t id = (*event_id)->get<uint64_t>();
    std::erase_if(call.caller.listeners, [&](const Listener& listener) {
        return listener.id == id && listener.event == call.event;
    });
    return nullptr;
}

// A missing payload is sent as null. No target label is passed, so every listener of this event in
// every window receives it, whatever target it registered for.
Result<Json> emit_event(const EventCall& call) {
    call.shell.emit_to_listeners(call.event, call.args.value("payload", Json()));
    return nullptr;
}

// A listener receives the event when either label is empty or the two labels are equal (see
// emit_to_listeners). An "Any" target gives an empty label and so reaches every listener of the
// event.
Result<Json> emit_event_to(const EventCall& call) {
    std::string label = target_label(call.args.value("target", Json()));
    call.shell.emit_to_listeners(call.event, call.args.value("payload", Json()), label);
    return nullptr;
}

constexpr auto kEventCommands = std::to_array<CommandRow<EventCall>>({
    {"listen", add_listener},
    {"unlisten", remove_listener},
    {"emit", emit_event},
    {"emit_to", emit_event_to},
});

// A window command with the window it is about and what most rows read of it.
struct WindowCall {
    std::string_view name;
    const Json& args;
    Shell& shell;
    WindowState& target;
    GtkWindow* window;
    GtkWidget* widget;
    GdkWindow* gdk;  // null until the window is realized
    GdkDisplay* display;
    // The window widget's scale factor. Every size and position answer is multiplied by it.
    int scale;
    // Read once per command. It is zero before the window is realized, so each state flag then
    // answers false.
    GdkWindowState state;
};

// Rows that answer a yes/no property GTK keeps for the window or its widget, or a state bit.
template <gboolean (*get)(GtkWindow*)>
Result<Json> window_flag(const WindowCall& call) {
    return static_cast<bool>(get(call.window));
}

template <gboolean (*get)(GtkWidget*)>
Result<Json> widget_flag(const WindowCall& call) {
    return static_cast<bool>(get(call.widget));
}

template <GdkWindowState bit>
Result<Json> state_flag(const WindowCall& call) {
    return (call.state & bit) != 0;
}

Result<Json> all_windows(const WindowCall& call) {
    Json labels = Json::array();
    for (WindowState* each : call.shell.windows()) labels.push_back(each->label);
    return labels;
}

// A window with no title answers an empty string, not null.
Result<Json> title(const WindowCall& call) {
    const char* text = gtk_window_get_title(call.window);
    return std::string(text ? text : "");
}

Result<Json> scale_factor(const WindowCall& call) { return call.scale; }

// The client area without the frame, which GTK knows even before the window is realized.
Result<Json> inner_size(const WindowCall& call) {
    int width = 0, height = 0;
    gtk_window_get_size(call.window, &width, &height);
    return physical_size(width, height, call.scale);
}

// The window with its title bar and borders.
GdkRectangle frame_extents(const WindowCall& call) {
    GdkRectangle frame{0, 0, 0, 0};
    if (call.gdk) gdk_window_get_frame_extents(call.gdk, &frame);
    return frame;
}

Result<Json> outer_size(const WindowCall& call) {
    GdkRectangle frame = frame_extents(call);
    return physical_size(frame.width, frame.height, call.scale);
}

Result<Json> outer_position(const WindowCall& call) {
    GdkRectangle frame = frame_extents(call);
    return physical_position(frame.x, frame.y, call.scale);
}

// The client area's origin in screen coordinates. It is 0,0 until realized.
Result<Json> inner_position(const WindowCall& call) {
    int x = 0, y = 0;
    if (call.gdk) gdk_window_get_origin(call.gdk, &x, &y);
    return physical_position(x, y, call.scale);
}

// Both the window's current resizable flag and the configured maximizable flag must hold. A
// fixed-size window is never maximizable, whatever the configuration says.
bool maximizable(const WindowCall& call) {
    return gtk_window_get_resizable(call.window) && call.target.config.maximizable;
}

Result<Json> is_maximizable(const WindowCall& call) { return maximizable(call); }

Result<Json> is_minimizable(const WindowCall& call) { return call.target.config.minimizable; }

// True when either the configured flag kept in WindowState or the window manager's ABOVE state bit
// is set.
Result<Json> is_always_on_top(const WindowCall& call) {
    return call.target.always_on_top || (call.state & GDK_WINDOW_STATE_ABOVE) != 0;
}

// A window that is not maximizable is left unchanged, and the call still succeeds with null.
Result<Json> toggle_maximize(const WindowCall& call) {
    if (maximizable(call)) {
        if (gtk_window_is_maximized(call.window))
            gtk_window_unmaximize(call.window);
        else
            gtk_window_maximize(call.window);
    }
    return nullptr;
}

// Dark when GTK prefers a dark variant or the theme's name ends in "-dark". Otherwise light,
// including when no theme name is set.
Result<Json> theme(const WindowCall&) {
    gboolean prefer_dark = FALSE;
    // Owns the string g_object_get hands out and frees it.
    GCharPtr theme_name;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", theme_name.out(), nullptr);
    bool dark = prefer_dark || (theme_name && g_str_has_suffix(theme_name.get(), "-dark"));
    return dark ? "dark" : "light";
}

// The pointer's position on the screen, scaled like the rest. It is 0,0 when the display has no
// seat or no pointer.
Result<Json> cursor_position(const WindowCall& call) {
    GdkSeat* seat = gdk_display_get_default_seat(call.display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return physical_position(x, y, call.scale);
}

Result<Json> available_monitors(const WindowCall& call) {
    Json monitors = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(call.display); ++i) {
        monitors.push_back(monitor_json(gdk_display_get_monitor(call.display, i)));
    }
    return monitors;
}

Result<Json> primary_monitor(const WindowCall& call) {
    return monitor_json(primary_or_first(call.display));
}

// GDK picks the monitor holding the largest part of the window. An unrealized window has no
// GdkWindow to ask, so it falls back to the primary or first monitor.
Result<Json> current_monitor(const WindowCall& call) {
    return monitor_json(call.gdk ? gdk_display_get_monitor_at_window(call.display, call.gdk)
                                 : primary_or_first(call.display));
}

Result<Json> monitor_from_point(const WindowCall& call) {
    const Json& args = call.args;
    const std::string_view name = call.name;
    if (!args.is_object() || !args.contains("x") || !args.contains("y") || !args["x"].is_number() ||
        !args["y"].is_number()) {
        return fail(invalid_args_text("x", full_name("window", name),
                                      fmt::format("command {} missing required key x", name)));
    }
    // The page sends physical coordinates, and GDK wants logical ones. With x = 1921.5 at scale 2,
    // the value is floor(960.75) = 960.
    int x = static_cast<int>(std::floor(args["x"].get<double>() / call.scale));
    int y = static_cast<int>(std::floor(args["y"].get<double>() / call.scale));
    return monitor_json(gdk_display_get_monitor_at_point(call.display, x, y));
}

// Mobile platforms' notions; a desktop window has neither.
Result<Json> mobile_only(const WindowCall& call) {
    return fail(
        fmt::format("{} is only available on mobile platforms", full_name("window", call.name)));
}

// Each window command this shell answers. Any other name gets not_provided after the target window
// is resolved.
constexpr auto kWindowCommands = std::to_array<CommandRow<WindowCall>>({
    {"get_all_windows", all_windows},
    {"title", title},
    {"scale_factor", scale_factor},
    {"inner_size", inner_size},
    {"outer_size", outer_size},
    {"outer_position", outer_position},
    {"inner_position", inner_position},
    {"is_fullscreen", state_flag<GDK_WINDOW_STATE_FULLSCREEN>},
    {"is_maximized", window_flag<gtk_window_is_maximized>},
    {"is_minimized", state_flag<GDK_WINDOW_STATE_ICONIFIED>},
    {"is_focused", window_flag<gtk_window_is_active>},
    {"is_decorated", window_flag<gtk_window_get_decorated>},
    {"is_resizable", window_flag<gtk_window_get_resizable>},
    {"is_visible", widget_flag<gtk_widget_get_visible>},
    {"is_enabled", widget_flag<gtk_widget_get_sensitive>},
    {"is_closable", window_flag<gtk_window_get_deletable>},
    {"is_maximizable", is_maximizable},
    {"is_minimizable", is_minimizable},
    {"is_always_on_top", is_always_on_top},
    {"internal_toggle_maximize", toggle_maximize},
    {"theme", theme},
    {"cursor_position", cursor_position},
    {"available_monitors", available_monitors},
    {"primary_monitor", primary_monitor},
    {"current_monitor", current_monitor},
    {"monitor_from_point", monitor_from_point},
    {"activity_name", mobile_only},
    {"scene_identifier", mobile_only},
});

}  // namespace

// The access rules were already checked in handle_message. Here the opener and shell groups exist
// only when their plugin appears in the setup's plugin list; otherwise they fail like an unknown
// group. Path commands need only the application identifier.
Result<Json> Shell::run_plugin_command(WindowState& window, const PluginCommand& command, const Json& args) {
    const std::string& plugin = command.plugin;
    const std::string& name = command.name;
    if (plugin == "event") return event_command(window, name, args);
    if (plugin == "window") return window_command(window, name, args);
    if (plugin == "webview") return webview_command(window, name, args);
    if (plugin == "app") return app_command(name, args);
    if (plugin == "path") return run_path_command(name, args, context_.identifier);
    if (plugin == "opener" && has_plugin("opener")) return opener_command(name, args);
    if (plugin == "shell" && has_plugin("shell")) return shell_command(name, args);
    return not_provided(plugin, name);
}

// The event name is validated before the command name is looked up, so a call with an invalid
// event fails on the name even for an unknown command. "app:ready" passes; "app ready" fails.
Result<Json> Shell::event_command(WindowState& caller, std::string_view name, const Json& args) {
    auto event_name = plugin_text_arg(args, "event", name, "event");
    if (!event_name) return fail(event_name.error());
    // Compiled once, on the first event command, and shared by later calls.
    static const std::regex valid_name("^[A-Za-z0-9\\-/:_]+$");
    if (!std::regex_match(*event_name, valid_name)) {
        return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    const auto* row = find_row(kEventCommands, name);
    if (row == nullptr) return not_provided("event", name);
    return row->answer({
        .name = name,
        .event = *event_name,
        .args = args,
        .shell = *this,
        .caller = caller,
        .next_listener = next_listener_,
    });
}

// A string "label" argument selects another window, and an unknown label fails before the command
// name is checked. A non-string label is ignored, and the command then concerns the caller.
Result<Json> Shell::window_command(WindowState& caller, std::string_view name, const Json& args) {
    WindowState* target = &caller;
    if (args.is_object() && args.contains("label") && args["label"].is_string()) {
        target = window(args["label"].get<std::string>());
        if (target == nullptr) return fail("window not found");
    }
    const auto* row = find_row(kWindowCommands, name);
    if (row == nullptr) return not_provided("window", name);
    GtkWidget* widget = GTK_WIDGET(target->window);
    // Null until the window is realized. The rows read their geometry and state through it and
    // fall back to zeros.
    GdkWindow* gdk = gtk_widget_get_window(widget);
    return row->answer({
        .name = name,
        .args = args,
        .shell = *this,
        .target = *target,
        .window = target->window,
        .widget = widget,
        .gdk = gdk,
        .display = gtk_widget_get_display(widget),
        .scale = gtk_widget_get_scale_factor(widget),
        .state = gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0),
    });
}

// Each window holds exactly one web view, so the window's label serves as the web view's label
// too.
Result<Json> Shell::webview_command(WindowState& caller, std::string_view name, const Json&) {
    if (name == "get_all_webviews") {
        Json list = Json::array();
        for (WindowState* each : windows()) list.push_back({{"windowLabel", each->label}, {"label", each->label}});
        return list;
    }
    GtkWidget* widget = GTK_WIDGET(caller.webview);
    int scale = gtk_widget_get_scale_factor(widget);
    GtkAllocation allocation;
    // The allocation is relative to the window, of which the web view is the only child.
    gtk_widget_get_allocation(widget, &allocation);
    if (name == "webview_size") return physical_size(allocation.width, allocation.height, scale);
    if (name == "webview_position") return physical_position(allocation.x, allocation.y, scale);
    // Developer extras are switched on at the first toggle and stay on. An inspector that has a
    // web view of its own is open, so the toggle closes it; otherwise it shows it.
    if (name == "internal_toggle_devtools") {
        WebKitSettings* settings = webkit_web_view_get_settings(caller.webview);
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(caller.webview);
        if (webkit_web_inspector_get_web_view(inspector) != nullptr) webkit_web_inspector_close(inspector);
        else webkit_web_inspector_show(inspector);
        return nullptr;
    }
    return not_provided("webview", name);
}

// Answers from the application context and constants. It needs no window.
Result<Json> Shell::app_command(std::string_view name, const Json&) {
    if (name == "name") return context_.package.name;
    if (name == "version") return context_.version.to_string();
    if (name == "identifier") return context_.identifier;
    if (name == "shell_version") return kShellVersion;
    if (name == "bundle_type") return nullptr;  // not run from an installer package
    if (name == "supports_multiple_windows") return false;
    // Application-level listeners: this shell raises no such events, so registering and
    // removing one only succeeds.
    if (name == "register_listener" || name == "remove_listener") return nullptr;
    return not_provided("app", name);
}

// The "with" check runs for every opener command, including names the group does not know.
Result<Json> Shell::opener_command(std::string_view name, const Json& args) {
    if (auto checked = no_named_application(args, "opener", name); !checked) return fail(checked.error());
    // The address must pass the opener's global scope. When no such scope is configured, every
    // address is refused.
    if (name == "open_url") {
        auto url = plugin_text_arg(args, "opener", name, "url");
        if (!url) return fail(url.error());
        if (auto opened = open_url_in_scope(*url); !opened) return fail(opened.error());
        return nullptr;
    }
    // A "paths" array takes precedence over "path". Its non-string entries are skipped, and an
    // empty array reveals nothing and answers null. Paths are made absolute against the working
    // directory. The first missing item stops the loop, after the earlier items have already been
    // revealed.
    if (name == "reveal_item_in_dir") {
        std::vector<std::string> paths;
        if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
            for (const auto& path : args["paths"]) {
                if (path.is_string()) paths.push_back(path.get<std::string>());
            }
        } else {
            auto path = plugin_text_arg(args, "opener", name, "path");
            if (!path) return fail(path.error());
            paths.push_back(*path);
        }
        for (const std::string& path : paths) {
            std::error_code error;
            std::filesystem::path item = std::filesystem::absolute(path, error);
            if (error || !std::filesystem::exists(item, error)) {
                return fail(fmt::format("Failed to reveal {}: no such file or folder", path));
            }
#ifdef __APPLE__
            // Finder selects the item in its folder.
            auto opened =
                spawn_detached("/usr/bin/open", {"-R", item.string()}, SpawnErrorText::GLib);
            if (!opened) return fail(opened.error());
#else
            // Linux file managers have no common "select this item" call: show its folder.
            if (auto opened = open_with_system(item.parent_path().string()); !opened) return fail(opened.error());
#endif
        }
        return nullptr;
    }
    return not_provided("opener", name);
}

// The order is: a named application is refused, the path is read, the shell plugin's settings must
// allow it, and only then is it opened. The system opener itself still refuses an empty target or
// one starting with '-'.
Result<Json> Shell::shell_command(std::string_view name, const Json& args) {
    if (name != "open") return not_provided("shell", name);
    if (auto checked = no_named_application(args, "shell", name); !checked) return fail(checked.error());
    auto path = plugin_text_arg(args, "shell", name, "path");
    if (!path) return fail(path.error());
    if (auto allowed = check_shell_open(plugin_settings("shell"), *path); !allowed) return fail(allowed.error());
    if (auto opened = open_with_system(*path); !opened) return fail(opened.error());
    return nullptr;
}

}  // namespace tavrin::gtk
