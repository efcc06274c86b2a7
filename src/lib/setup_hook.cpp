#include "lib/setup_hook.hpp"

#include <unistd.h>

#include <chrono>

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

namespace {

// Stands in the app data folder while a migration is under way. Only a killed migration
// leaves it, and a start that finds it finishes that migration.
constexpr const char* kUnfinishedMarker = ".legacy-migration-unfinished";
constexpr const char* kMigratedFolders[] = {"runtime", "bin", "tools"};

/// Removes the temporary files that killed copies left anywhere in `tree`, whatever their
/// age: nothing copies into it now.
void remove_copy_leftovers(const fs::path& tree) {
    const auto any = [](std::string_view) { return true; };
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(tree, error))) return;
    remove_stale_temp_files(tree, any, std::chrono::seconds(0));
    for (fs::recursive_directory_iterator walk(tree, error), end; !error && walk != end;
         walk.increment(error)) {
        std::error_code type_error;
        if (fs::is_directory(walk->symlink_status(type_error))) {
            remove_stale_temp_files(walk->path(), any, std::chrono::seconds(0));
        }
    }
}

/// The copies and the new settings record; stored files stay as they are.
Result<void> copy_legacy_app_data(const AppHandle& app, const fs::path& legacy,
                                  const fs::path& app_data) {
    for (const char* folder : kMigratedFolders) {
        if (auto copied = copy_tree_missing(legacy / folder, app_data / folder); !copied)
            return copied;
    }
    // Only a migration finished after a kill finds settings that it wrote itself already.
    if (path_exists(app_data / kSettingsFileName)) return {};
    TavrinSettings settings = default_settings();
    if (auto config_path = claude_desktop_config_path(); config_path && path_exists(*config_path)) {
        // An unreadable configuration only leaves the companions off.
        if (auto document = read_claude_config(*config_path)) {
            settings.companions = companions_in_config(*document);
        }
    }
    refresh_managed_keys(settings);
    return save_settings(app, settings);
}

}  // namespace

Result<void> migrate_legacy_app_data(const AppHandle& app, const fs::path& app_data) {
    const fs::path marker = app_data / kUnfinishedMarker;
    const bool unfinished = path_exists(marker);
    if (!unfinished &&
        (path_exists(app_data / "runtime") || path_exists(app_data / kSettingsFileName)))
        return {};
    auto home = home_dir();
    if (!home) return {};
    const fs::path legacy = legacy_app_data_dir(*home);
    if (!path_exists(legacy)) return {};

    append_log("INFO", "Migrating legacy app data from " + path_text(legacy));
    if (auto made = create_dir_all(app_data); !made) return made;
    if (unfinished) {
        for (const char* folder : kMigratedFolders) remove_copy_leftovers(app_data / folder);
    } else if (auto marked = atomic_write(marker, ""); !marked) {
        return marked;
    }
    auto migrated = copy_legacy_app_data(app, legacy, app_data);
    // What was copied is on disk before the marker goes. A failed migration ends the start
    // and takes the marker with it, so later starts go on with what it copied.
    if (migrated) migrated = sync_file_system(app_data);
    (void)::unlink(marker.c_str());
    (void)sync_folder(app_data);
    if (!migrated) return migrated;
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
