#include "shell/app_paths.hpp"

#include "support/home.hpp"

namespace tavrin {

Result<std::filesystem::path> resolve_app_data_dir() {
    auto home = home_dir();
    if (!home) return fail("unknown path");
    return *home / "Library/Application Support" / kAppIdentifier;
}

}  // namespace tavrin
