#include "lib/setup_hook.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "claude/claude_config.hpp"
#include "lib/log.hpp"
#include "settings/settings.hpp"
#include "signin/oauth.hpp"
#include "support/file_descriptor.hpp"
#include "support/fs.hpp"
#include "support/home.hpp"
#include "support/json.hpp"
#include "support/locations.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Stands in the app data folder while a migration is under way, and is locked by the start
// that runs it. A killed or failed migration leaves it, and the next start that finds it
// finishes that migration. Only a regular file is the marker; a link there is never followed.
constexpr const char* kUnfinishedMarker = ".legacy-migration-unfinished";
constexpr const char* kMigratedFolders[] = {"runtime", "bin", "tools"};

/// True when a regular file stands at `path` itself (a link there is not followed).
bool regular_file_at(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/// True when the migration is to run: one is unfinished, or the app data folder holds
/// neither `runtime` nor the settings.
bool migration_due(const fs::path& app_data) {
    return regular_file_at(app_data / kUnfinishedMarker) ||
           (!path_exists(app_data / "runtime") && !path_exists(app_data / kSettingsFileName));
}

/// Frees the marker's name of anything but a regular file, which is the marker itself: a
/// link (never followed) or a special file is removed, a folder only when it is empty.
Result<void> clear_marker_name(const fs::path& marker) {
    struct stat info {};
    if (::lstat(marker.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return fail(os_error_text(errno));
    }
    if (S_ISREG(info.st_mode)) return {};
    const int removed = S_ISDIR(info.st_mode) ? ::rmdir(marker.c_str()) : ::unlink(marker.c_str());
    if (removed != 0 && errno != ENOENT) return fail(os_error_text(errno));
    return {};
}

/// The marker, open and locked by this start.
struct HeldMarker {
    FileDescriptor fd;
    bool made = false;  // made by this start, else left by a migration that did not finish
};

/// Opens the marker, made when missing, and waits for its lock, which the start that runs a
/// migration holds until it ends. Nothing when the marker changed meanwhile (the migration
/// waited for has finished and taken it away), so the caller looks again.
Result<std::optional<HeldMarker>> lock_marker(const fs::path& marker) {
    if (auto cleared = clear_marker_name(marker); !cleared) return fail(cleared.error());
    HeldMarker held;
    held.fd.reset(
        ::open(marker.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    held.made = bool(held.fd);
    if (!held.fd && errno == EEXIST) {
        held.fd.reset(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!held.fd && (errno == ENOENT || errno == ELOOP)) return std::optional<HeldMarker>{};
    }
    if (!held.fd) return fail(os_error_text(errno));
    while (::flock(held.fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(held.fd.get(), &locked) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(locked.st_mode) || ::lstat(marker.c_str(), &named) != 0 ||
        named.st_dev != locked.st_dev || named.st_ino != locked.st_ino) {
        return std::optional<HeldMarker>{};
    }
    return std::optional<HeldMarker>{std::move(held)};
}

/// Removes the temporary files that killed copies left anywhere in `tree`, whatever their
/// age: only the migration copies into it, and this start holds the migration's lock.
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
        // An unreadable configuration only leaves the companions off, and so does one too
        // large for the memory there is.
        try {
            if (auto document = read_claude_config(*config_path)) {
                const TakeApartAtExit tree(*document);
                settings.companions = companions_in_config(*document);
            }
        } catch (const std::bad_alloc&) {
        }
    }
    refresh_managed_keys(settings);
    return save_settings(app, settings);
}

/// The migration itself, under the held marker. Only a migration that has copied
/// everything, saved the settings and synced them takes the marker away.
Result<void> run_migration(const AppHandle& app, const fs::path& legacy, const fs::path& app_data,
                           const fs::path& marker) {
    append_log("INFO", "Migrating legacy app data from " + path_text(legacy));
    auto migrated = copy_legacy_app_data(app, legacy, app_data);
    // The marker's file system holds what was copied (through the marker itself, which this
    // start may read where the folder may not be read).
    if (migrated) migrated = sync_file_system(marker);
    if (!migrated) return migrated;
    if (::unlink(marker.c_str()) != 0) {
        // Everything is in place; the next start only finds nothing left to copy.
        append_log("WARN",
                   fmt::format("Could not remove {}: {}", path_text(marker), os_error_text(errno)));
    }
    sync_folder_after_change(app_data);
    append_log("INFO", "Legacy app data migration complete.");
    return {};
}

}  // namespace

Result<void> migrate_legacy_app_data(const AppHandle& app, const fs::path& app_data) {
    const fs::path marker = app_data / kUnfinishedMarker;
    // Looks again whenever the marker it waited for went away: that migration has finished.
    for (;;) {
        if (!migration_due(app_data)) return {};
        auto home = home_dir();
        if (!home) return {};
        const fs::path legacy = legacy_app_data_dir(*home);
        if (!path_exists(legacy)) return {};

        if (auto made = create_dir_all(app_data); !made) return made;
        auto held = lock_marker(marker);
        if (!held) return fail(held.error());
        if (!*held) continue;
        if ((*held)->made) {
            // Another start may have finished a migration between the look and the marker.
            if (path_exists(app_data / "runtime") || path_exists(app_data / kSettingsFileName)) {
                (void)::unlink(marker.c_str());
                return {};
            }
            // The marker is on disk before anything is copied.
            sync_folder_after_change(app_data);
        } else {
            for (const char* folder : kMigratedFolders) remove_copy_leftovers(app_data / folder);
            // So is a save of the settings that the kill cut short.
            remove_stale_temp_files(
                app_data, [](std::string_view name) { return name == kSettingsFileName; },
                std::chrono::seconds(0));
        }
        return run_migration(app, legacy, app_data, marker);
    }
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
