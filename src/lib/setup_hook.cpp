#include "lib/setup_hook.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <optional>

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
// that runs it. A killed migration leaves it, and the next start that finds it finishes that
// migration. Only a regular file is the marker; a link there is never followed.
constexpr const char* kUnfinishedMarker = ".legacy-migration-unfinished";
// Stands in the app data folder once a migration has ended with an error: that migration is
// over, whatever it made, and no later start migrates again. Anything at this name counts;
// nothing there is read or followed.
constexpr const char* kFailedNote = ".legacy-migration-failed";
constexpr const char* kMigratedFolders[] = {"runtime", "bin", "tools"};

/// True when anything stands at `path` itself (a link there is not followed).
bool anything_at(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

/// True when a regular file stands at `path` itself (a link there is not followed).
bool regular_file_at(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/// True when a migration has ended with an error.
bool migration_over(const fs::path& app_data) { return anything_at(app_data / kFailedNote); }

/// True when the app data folder holds `runtime` or the settings.
bool holds_app_data(const fs::path& app_data) {
    return path_exists(app_data / "runtime") || path_exists(app_data / kSettingsFileName);
}

/// True when the migration is to run: none has ended with an error, and one is unfinished or
/// the app data folder holds neither `runtime` nor the settings.
bool migration_due(const fs::path& app_data) {
    return !migration_over(app_data) &&
           (regular_file_at(app_data / kUnfinishedMarker) || !holds_app_data(app_data));
}

/// What a start that migrates logs. Its first line, "Migrating legacy app data from {}",
/// comes before anything else it logs or answers, once; a start that only waited and found
/// the migration ended logs nothing.
class MigrationLog {
  public:
    explicit MigrationLog(const fs::path& legacy) : legacy_(legacy) {}
    /// Writes the first line, unless it is written already.
    void start() {
        if (started_) return;
        started_ = true;
        append_log("INFO", "Migrating legacy app data from " + path_text(legacy_));
    }
    /// A warning, after the first line.
    void warn(std::string_view message) {
        start();
        append_log("WARN", message);
    }

  private:
    const fs::path& legacy_;
    bool started_ = false;
};

/// The marker as this start holds it.
struct HeldMarker {
    FileDescriptor fd;        // open and locked; none when the migration runs without a marker
    bool unfinished = false;  // a migration that did not finish left a marker at its name
};

/// Gives what stands at the marker's name the first free name beside it, with a warning
/// naming both and `why`. False when it cannot be moved.
bool set_aside(const fs::path& marker, std::string_view why, MigrationLog& log) {
    std::optional<OsError> failure;
    for (int n = 1; n <= 100 && !failure; ++n) {
        fs::path aside = marker;
        aside += fmt::format(".set-aside-{}", n);
        auto moved = rename_to_free_name(marker, aside);
        // Gone meanwhile: the name is free all the same.
        if (moved || moved.error().code == ENOENT) {
            if (moved) {
                log.warn(
                    fmt::format("Moved {} to {}: {}", path_text(marker), path_text(aside), why));
            }
            return true;
        }
        if (moved.error().code != EEXIST) failure = moved.error();
    }
    log.warn(fmt::format("Migrating without a marker: {} could not be moved aside: {}",
                         path_text(marker), failure ? failure->text : os_error_text(EEXIST)));
    return false;
}

/// Frees the marker's name of something that is not a marker: a link (never followed), a
/// special file or an empty folder is removed, anything else set aside, each with a warning
/// naming it. False when neither can be done.
bool make_way(const fs::path& marker, mode_t mode, MigrationLog& log) {
    const int removed = S_ISDIR(mode) ? ::rmdir(marker.c_str()) : ::unlink(marker.c_str());
    if (removed == 0) {
        log.warn(
            fmt::format("Removed {}, which was not a legacy migration marker", path_text(marker)));
        return true;
    }
    if (errno == ENOENT) return true;
    return set_aside(
        marker,
        "it was not a legacy migration marker and could not be removed: " + os_error_text(errno),
        log);
}

/// Waits for the lock of the marker held open, which the start that runs a migration holds
/// until it ends. Nothing when the marker changed meanwhile (the migration waited for has
/// ended and taken it away), so the caller looks again.
Result<std::optional<HeldMarker>> lock_marker(const fs::path& marker, HeldMarker held,
                                              MigrationLog& log) {
    while (::flock(held.fd.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // A file system without locks only loses the wait for another start.
        log.warn(fmt::format("Could not lock {}: {}", path_text(marker), os_error_text(errno)));
        break;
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

/// Takes the marker: the one a migration left, or a new one, and locks it. Whatever else
/// stands at its name is removed or set aside; where that cannot be done the migration runs
/// without a marker. Nothing when the marker changed meanwhile, so the caller looks again.
/// Only a failure to make a marker at a free name is an error.
Result<std::optional<HeldMarker>> take_marker(const fs::path& marker, MigrationLog& log) {
    HeldMarker held;
    struct stat info {};
    if (::lstat(marker.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) {
            // A marker this start cannot open still tells of a migration that did not finish.
            held.unfinished = true;
            held.fd.reset(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (held.fd) return lock_marker(marker, std::move(held), log);
            if (errno == ENOENT || errno == ELOOP) return std::optional<HeldMarker>{};
            if (!set_aside(marker, "it cannot be opened: " + os_error_text(errno), log)) {
                return std::optional<HeldMarker>{std::move(held)};
            }
        } else if (!make_way(marker, info.st_mode, log)) {
            return std::optional<HeldMarker>{std::move(held)};
        }
    } else if (errno != ENOENT) {
        log.warn(fmt::format("Migrating without a marker: {}: {}", path_text(marker),
                             os_error_text(errno)));
        return std::optional<HeldMarker>{std::move(held)};
    }
    held.fd.reset(
        ::open(marker.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!held.fd) {
        if (errno == EEXIST) return std::optional<HeldMarker>{};
        return fail(os_error_text(errno));
    }
    // The marker is on disk before anything is copied.
    sync_folder_after_change(marker.parent_path());
    return lock_marker(marker, std::move(held), log);
}

/// Notes that the migration ended with an error and is over: the held marker takes the
/// note's name in one rename, or the note is made where there was no marker. Where the note
/// cannot be made (a folder that cannot be written), the next start tries again.
void note_failed_migration(const fs::path& app_data, const HeldMarker& held) {
    const fs::path note = app_data / kFailedNote;
    bool noted = false;
    if (held.fd) {
        noted = ::rename((app_data / kUnfinishedMarker).c_str(), note.c_str()) == 0;
    } else {
        const FileDescriptor made(
            ::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        noted = bool(made);
    }
    const int error = errno;
    if (!noted && !anything_at(note)) {
        append_log("WARN", fmt::format("Could not note the failed legacy migration at {}: {}",
                                       path_text(note), os_error_text(error)));
        return;
    }
    sync_folder_after_change(app_data);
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
/// everything, saved the settings and synced them takes the marker away; one that ends with
/// an error notes that it is over.
Result<void> run_migration(const AppHandle& app, const fs::path& legacy, const fs::path& app_data,
                           const HeldMarker& held) {
    const fs::path marker = app_data / kUnfinishedMarker;
    if (held.unfinished && held.fd) {
        for (const char* folder : kMigratedFolders) remove_copy_leftovers(app_data / folder);
        // So is a save of the settings that the kill cut short.
        remove_stale_temp_files(
            app_data, [](std::string_view name) { return name == kSettingsFileName; },
            std::chrono::seconds(0));
    }
    auto migrated = copy_legacy_app_data(app, legacy, app_data);
    // The file system holds what was copied (synced through the marker, or else the settings,
    // which this start may read where the folder may not be read).
    if (migrated) migrated = sync_file_system(held.fd ? marker : app_data / kSettingsFileName);
    if (!migrated) {
        note_failed_migration(app_data, held);
        return migrated;
    }
    if (held.fd && ::unlink(marker.c_str()) != 0) {
        // Everything is in place; the next start only finds nothing left to copy.
        append_log("WARN",
                   fmt::format("Could not remove {}: {}", path_text(marker), os_error_text(errno)));
    }
    sync_folder_after_change(app_data);
    append_log("INFO", "Legacy app data migration complete.");
    return {};
}

/// Makes the app data folder and takes the migration's marker, waiting while another start
/// migrates. Nothing when, after that wait, nothing is left to migrate.
Result<std::optional<HeldMarker>> wait_for_migration(const fs::path& app_data, MigrationLog& log) {
    if (auto made = create_dir_all(app_data); !made) return fail(made.error());
    const fs::path marker = app_data / kUnfinishedMarker;
    // Looks again whenever the marker it waited for went away: that migration has ended.
    for (;;) {
        auto held = take_marker(marker, log);
        if (!held) return held;
        if (!*held) {
            if (!migration_due(app_data)) return held;
            continue;
        }
        // Another start may have ended a migration between the look and the marker.
        if (!(*held)->unfinished && (migration_over(app_data) || holds_app_data(app_data))) {
            if ((*held)->fd) (void)::unlink(marker.c_str());
            return std::optional<HeldMarker>{};
        }
        return held;
    }
}

}  // namespace

Result<void> migrate_legacy_app_data(const AppHandle& app, const fs::path& app_data) {
    if (!migration_due(app_data)) return {};
    auto home = home_dir();
    if (!home) return {};
    const fs::path legacy = legacy_app_data_dir(*home);
    if (!path_exists(legacy)) return {};

    MigrationLog log(legacy);
    auto held = wait_for_migration(app_data, log);
    if (!held) {
        log.start();
        return fail(held.error());
    }
    if (!*held) return {};
    log.start();
    return run_migration(app, legacy, app_data, **held);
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
