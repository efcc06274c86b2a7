/*
 * Builds macOS paths under a given home folder by joining fixed relative pieces; nothing here
 * touches the file system, so a returned path may not exist.
 */
#include "support/locations.hpp"

namespace tavrin {

namespace fs = std::filesystem;

fs::path application_support_dir(const fs::path& home) {
    return home / "Library/Application Support";
}

fs::path logs_dir(const fs::path& home) { return home / "Library/Logs"; }

fs::path caches_dir(const fs::path& home) { return home / "Library/Caches"; }

fs::path app_data_dir_in(const fs::path& home, std::string_view identifier) {
    return application_support_dir(home) / identifier;
}

fs::path legacy_app_data_dir(const fs::path& home) {
    return app_data_dir_in(home, "ai.quorvelhq.companion");
}

// The log folder lies under Application Support, not under logs_dir.
fs::path log_dir_in(const fs::path& home) {
    return application_support_dir(home) / "QuorvelTavrin/logs";
}

fs::path claude_config_path_in(const fs::path& home) {
    return application_support_dir(home) / "Claude/claude_desktop_config.json";
}

fs::path obsidian_vault_list_path(const fs::path& home) {
    return application_support_dir(home) / "obsidian/obsidian.json";
}

// The two places come back in the order they are to be tried.
std::vector<fs::path> foundry_options_candidates(const fs::path& home) {
    fs::path support = application_support_dir(home);
    return {support / "FoundryVTT/Config/options.json",
            support / "Foundry Virtual Tabletop/Config/options.json"};
}

}  // namespace tavrin
