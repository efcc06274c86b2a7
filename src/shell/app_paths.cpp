/*
 * Resolves the app data folder from the home folder, failing with "unknown path" when there is
 * none.
 */
#include "shell/app_paths.hpp"

#include "support/home.hpp"
#include "support/locations.hpp"

namespace tavrin {

Result<std::filesystem::path> resolve_app_data_dir() {
    auto home = home_dir();
    if (!home) return fail("unknown path");
    return app_data_dir_in(*home, kAppIdentifier);
}

}  // namespace tavrin
