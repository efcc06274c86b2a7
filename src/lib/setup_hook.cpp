#include "lib/setup_hook.hpp"

#include "lib/log.hpp"
#include "signin/oauth.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace tavrin {

namespace fs = std::filesystem;

Result<void> copy_tree_missing(const fs::path& source, const fs::path& target) {
    if (!path_exists(source)) return {};
    if (auto made = create_dir_all(target); !made) return made;
    std::error_code error;
    fs::directory_iterator listing(source, error);
    if (error) return fail(os_error_text(error.value()));
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        const fs::directory_entry& entry = *listing;
        fs::file_status status = entry.symlink_status(error);
        if (error) return fail(os_error_text(error.value()));
        const fs::path name = entry.path().filename();
        if (fs::is_directory(status)) {
            if (auto copied = copy_tree_missing(source / name, target / name); !copied) return copied;
            continue;
        }
        if (path_exists(target / name)) continue;
        if (auto copied = copy_file_contents(source / name, target / name); !copied) return copied;
    }
    if (error) return fail(os_error_text(error.value()));
    return {};
}

Result<void> setup_app(const AppHandlePtr& app) {
    set_app_handle(app);
    auto app_data = app->app_data_dir();
    if (!app_data) return fail(app_data.error());

    if (auto window = app->get_window("main")) {
        if (auto sized = window->set_size(720, 820); !sized) return fail(sized.error());
    }

    auto data_dir = app->app_data_dir();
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
