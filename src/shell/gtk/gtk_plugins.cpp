// The shell's own commands ("plugin:<plugin>|<name>") that the access rules let through.
#include <fmt/format.h>

#include <cmath>
#include <regex>

#include "commands/args.hpp"
#include "shell/plugin_args.hpp"
#include "shell/gtk/gtk_internal.hpp"
#include "shell/path_commands.hpp"
#include "support/json.hpp"

namespace tavrin::gtk {

namespace {

using Json = nlohmann::json;

std::string full_name(std::string_view plugin, std::string_view name) {
    return fmt::format("plugin:{}|{}", plugin, name);
}

Result<void> no_named_application(const Json& args, std::string_view plugin, std::string_view name) {
    if (args.is_object() && args.contains("with") && !args["with"].is_null()) {
        return fail(fmt::format("{}: opening with a named application is not allowed", full_name(plugin, name)));
    }
    return {};
}

Result<Json> not_provided(std::string_view plugin, std::string_view name) {
    return fail(fmt::format("{} is not provided by this window shell", full_name(plugin, name)));
}

Json physical_size(int width, int height, int scale) {
    return {{"width", width * scale}, {"height", height * scale}};
}

Json physical_position(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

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

GdkMonitor* primary_or_first(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

GdkWindowState window_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

}  // namespace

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

Result<Json> Shell::event_command(WindowState& caller, std::string_view name, const Json& args) {
    auto event_name = plugin_text_arg(args, "event", name, "event");
    if (!event_name) return fail(event_name.error());
    static const std::regex valid_name("^[A-Za-z0-9\\-/:_]+$");
    if (!std::regex_match(*event_name, valid_name)) {
        return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    auto target_label = [](const Json& target) -> std::string {
        if (!target.is_object()) return "";
        std::string kind = target.value("kind", "Any");
        if (kind == "Any" || kind == "App") return "";
        return target.value("label", "");
    };
    if (name == "listen") {
        auto handler = plugin_arg(args, "event", name, "handler");
        if (!handler) return fail(handler.error());
        if (!(*handler)->is_number_integer()) {
            return fail(plugin_arg_type_error("event", name, "handler", **handler, "a number"));
        }
        Listener listener;
        listener.id = next_listener_++;
        listener.event = *event_name;
        listener.target_label = target_label(args.value("target", Json()));
        listener.handler = (*handler)->get<int64_t>();
        caller.listeners.push_back(listener);
        return listener.id;
    }
    if (name == "unlisten") {
        auto event_id = plugin_arg(args, "event", name, "eventId");
        if (!event_id) return fail(event_id.error());
        if (!(*event_id)->is_number_unsigned()) {
            return fail(plugin_arg_type_error("event", name, "eventId", **event_id, "u64"));
        }
        uint64_t id = (*event_id)->get<uint64_t>();
        std::erase_if(caller.listeners,
                      [&](const Listener& listener) { return listener.id == id && listener.event == *event_name; });
        return nullptr;
    }
    Json payload = args.value("payload", Json());
    if (name == "emit") {
        emit_to_listeners(*event_name, payload);
        return nullptr;
    }
    if (name == "emit_to") {
        std::string label = target_label(args.value("target", Json()));
        emit_to_listeners(*event_name, payload, label);
        return nullptr;
    }
    return not_provided("event", name);
}

Result<Json> Shell::window_command(WindowState& caller, std::string_view name, const Json& args) {
    WindowState* target = &caller;
    if (args.is_object() && args.contains("label") && args["label"].is_string()) {
        target = window(args["label"].get<std::string>());
        if (target == nullptr) return fail("window not found");
    }
    GtkWindow* gtk_window = target->window;
    GtkWidget* widget = GTK_WIDGET(gtk_window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    int scale = gtk_widget_get_scale_factor(widget);
    GdkWindowState state = window_state(gtk_window);

    if (name == "get_all_windows") {
        Json labels = Json::array();
        for (WindowState* each : windows()) labels.push_back(each->label);
        return labels;
    }
    if (name == "title") return std::string(gtk_window_get_title(gtk_window) ? gtk_window_get_title(gtk_window) : "");
    if (name == "scale_factor") return scale;
    if (name == "inner_size") {
        int width = 0, height = 0;
        gtk_window_get_size(gtk_window, &width, &height);
        return physical_size(width, height, scale);
    }
    if (name == "outer_size" || name == "outer_position") {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        GdkRectangle frame{0, 0, 0, 0};
        if (gdk) gdk_window_get_frame_extents(gdk, &frame);
        if (name == "outer_size") return physical_size(frame.width, frame.height, scale);
        return physical_position(frame.x, frame.y, scale);
    }
    if (name == "inner_position") {
        int x = 0, y = 0;
        if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_origin(gdk, &x, &y);
        return physical_position(x, y, scale);
    }
    if (name == "is_fullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (name == "is_maximized") return static_cast<bool>(gtk_window_is_maximized(gtk_window));
    if (name == "is_minimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (name == "is_focused") return static_cast<bool>(gtk_window_is_active(gtk_window));
    if (name == "is_decorated") return static_cast<bool>(gtk_window_get_decorated(gtk_window));
    if (name == "is_resizable") return static_cast<bool>(gtk_window_get_resizable(gtk_window));
    if (name == "is_visible") return static_cast<bool>(gtk_widget_get_visible(widget));
    if (name == "is_enabled") return static_cast<bool>(gtk_widget_get_sensitive(widget));
    if (name == "is_closable") return static_cast<bool>(gtk_window_get_deletable(gtk_window));
    if (name == "is_maximizable") {
        return static_cast<bool>(gtk_window_get_resizable(gtk_window)) && target->config.maximizable;
    }
    if (name == "is_minimizable") return target->config.minimizable;
    if (name == "is_always_on_top") return target->always_on_top || (state & GDK_WINDOW_STATE_ABOVE) != 0;
    if (name == "internal_toggle_maximize") {
        if (gtk_window_get_resizable(gtk_window) && target->config.maximizable) {
            if (gtk_window_is_maximized(gtk_window)) gtk_window_unmaximize(gtk_window);
            else gtk_window_maximize(gtk_window);
        }
        return nullptr;
    }
    if (name == "theme") {
        gboolean prefer_dark = FALSE;
        GCharPtr theme_name;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
                     "gtk-theme-name", theme_name.out(), nullptr);
        bool dark = prefer_dark || (theme_name && g_str_has_suffix(theme_name.get(), "-dark"));
        return dark ? "dark" : "light";
    }
    if (name == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        return physical_position(x, y, scale);
    }
    if (name == "available_monitors") {
        Json monitors = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        }
        return monitors;
    }
    if (name == "primary_monitor") return monitor_json(primary_or_first(display));
    if (name == "current_monitor") {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : primary_or_first(display));
    }
    if (name == "monitor_from_point") {
        if (!args.is_object() || !args.contains("x") || !args.contains("y") || !args["x"].is_number() ||
            !args["y"].is_number()) {
            return fail(invalid_args_text("x", full_name("window", name),
                                          fmt::format("command {} missing required key x", name)));
        }
        int x = static_cast<int>(std::floor(args["x"].get<double>() / scale));
        int y = static_cast<int>(std::floor(args["y"].get<double>() / scale));
        return monitor_json(gdk_display_get_monitor_at_point(display, x, y));
    }
    // Mobile platforms' notions; a desktop window has neither.
    if (name == "activity_name" || name == "scene_identifier") {
        return fail(fmt::format("{} is only available on mobile platforms", full_name("window", name)));
    }
    return not_provided("window", name);
}

Result<Json> Shell::webview_command(WindowState& caller, std::string_view name, const Json&) {
    if (name == "get_all_webviews") {
        Json list = Json::array();
        for (WindowState* each : windows()) list.push_back({{"windowLabel", each->label}, {"label", each->label}});
        return list;
    }
    GtkWidget* widget = GTK_WIDGET(caller.webview);
    int scale = gtk_widget_get_scale_factor(widget);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    if (name == "webview_size") return physical_size(allocation.width, allocation.height, scale);
    if (name == "webview_position") return physical_position(allocation.x, allocation.y, scale);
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

Result<Json> Shell::opener_command(std::string_view name, const Json& args) {
    if (auto checked = no_named_application(args, "opener", name); !checked) return fail(checked.error());
    if (name == "open_url") {
        auto url = plugin_text_arg(args, "opener", name, "url");
        if (!url) return fail(url.error());
        if (auto opened = open_url_in_scope(*url); !opened) return fail(opened.error());
        return nullptr;
    }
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
