/*
 * Runs the setup verification inline on the loaded settings. The dependency install parses its
 * flag first, then moves the call into shared ownership. It runs the install on a blocking thread
 * and answers the call in the completion callback.
 */
#include "commands/setup_commands.hpp"

#include <memory>

#include "commands/args.hpp"
#include "commands/respond.hpp"
#include "deps/installer.hpp"
#include "lib/log.hpp"
#include "settings/settings.hpp"
#include "shell/runtime.hpp"
#include "verify/verification.hpp"

namespace tavrin {

Result<DependencyInstallResult> install_dependencies_blocking(AppHandlePtr app,
                                                              bool install_notebooklm) {
    return ensure_dependencies(*app, install_notebooklm);
}

void cmd_verify_setup(Invoke& call) {
    append_log("INFO", "Running setup verification");
    // A settings load error rejects before verification runs.
    auto settings = load_settings(call.app());
    if (!settings) {
        call.reject(settings.error());
        return;
    }
    respond_record(call, run_verification(*call.app(), *settings));
}

void cmd_install_dependencies(Invoke& call) {
    // Parsed before the call is moved, so a bad or missing argument rejects on the caller's thread
    // and starts no install.
    auto install_notebooklm = arg_bool(call, "installNotebooklm");
    if (!install_notebooklm) {
        call.reject(install_notebooklm.error());
        return;
    }
    append_log("INFO", "Installing bundled dependencies");
    // The completion closure owns the call from here and answers it after the install ends; `call`
    // is moved-from.
    auto owned = std::make_shared<Invoke>(std::move(call));
    AppHandlePtr app = owned->app();
    bool notebooklm = *install_notebooklm;
    spawn_blocking_then(
        app, [app, notebooklm] { return install_dependencies_blocking(app, notebooklm); },
        [owned](auto finished) {
            // This branch is the blocking task failing. An error from the install itself arrives
            // inside `*finished`, and `respond_record` rejects with it unprefixed.
            if (!finished) {
                owned->reject("Dependency install task failed: " + finished.error());
                return;
            }
            respond_record(*owned, *finished);
        });
}

}  // namespace tavrin
