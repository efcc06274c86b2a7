#include "lib/setup_hook.hpp"

#include "claude/claude_config.hpp"
#include "lib/log.hpp"
#include "settings/settings.hpp"
#include "signin/oauth.hpp"
#include "support/fs.hpp"
#include "support/home.hpp"
#include "support/locations.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

Result<void> migrate_legacy_app_data(const AppHandle& app, const fs::path& app_data) {
    if (path_exists(app_data / "runtime") || path_exists(app_data / "tavrin-settings.json"))
        return {};
    auto home = home_dir();
    if (!home) return {};
    const fs::path legacy = legacy_app_data_dir(*home);
    if (!path_exists(legacy)) return {};

    append_log("INFO", "Migrating legacy app data from " + path_text(legacy));
    if (auto made = create_dir_all(app_data); !made) return made;
    for (const char* folder : {"runtime", "bin", "tools"}) {
        if (auto copied = copy_tree_missing(legacy / folder, app_data / folder); !copied)
            return copied;
    }

    TavrinSettings settings = default_settings();
    if (auto config_path = claude_desktop_config_path(); config_path && path_exists(*config_path)) {
        // An unreadable configuration only leaves the companions off.
        if (auto document = read_claude_config(*config_path)) {
            settings.companions = companions_in_config(*document);
        }
    }
    refresh_managed_keys(settings);
    if (auto saved = save_settings(app, settings); !saved) return saved;
    append_log("INFO", "Legacy app data migration complete.");
    return {};
}

Result<void> setup_app(const AppHandlePtr& app) {
    set_app_handle(app);
    auto app_data = app_data_dir(*app);
    if (!app_data) return fail(app_data.error());
    if (auto migrated = migrate_legacy_app_data(*app, *app_data); !migrated) return migrated;

    if (auto window = app->get_window("main")) {
        if (auto sized = window->set_size(720, 820); !sized) return fail(sized.error());
    }

    auto data_dir = app_data_dir(*app);
    if (!data_dir) return fail(data_dir.error());
    auto local_dir = app->app_local_data_dir();
    if (!local_dir) return fail(local_dir.error());
    append_log("INFO", "Quorvel Tavrin started");
    append_log("INFO", "App data directory: " + path_text(*data_dir));
    append_log("INFO", "Local data directory: " + path_text(*local_dir));

    cleanup_stale_oauth(app->config().quorvel_mcp_url);
    cleanup_stale_oauth(app->config().notion_mcp_url);
    return {};
}

}  // namespace tavrin
