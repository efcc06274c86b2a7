// Quorvel Tavrin: the set-up assistant's window program.
#include <cstdio>
#include <cstdlib>

#include "lib/run.hpp"
#include "lib/startup.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace tavrin {

void run() {
    auto backend = make_gtk_backend();
    const int code = run_with_shell(*backend, AssetStore(embedded_asset_table()));
    // Ends without running destructors: threads of commands still finishing may use what
    // they would tear down.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace tavrin

int main() {
    tavrin::prepare_process();
    tavrin::run();
}
