#include "tools/invoke_setup.hpp"

#include "lib/log.hpp"

namespace tavrin {

Result<void> run_setup_hook(const AppHandlePtr& app) {
    // Until the full setup hook lands, only the handle slot is set.
    set_app_handle(app);
    return {};
}

}  // namespace tavrin
