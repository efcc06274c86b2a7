/*
 * Passes the app handle to setup_app and returns the Result it gives.
 */
#include "tools/invoke_setup.hpp"

#include "lib/setup_hook.hpp"

namespace tavrin {

Result<void> run_setup_hook(const AppHandlePtr& app) { return setup_app(app); }

}  // namespace tavrin
