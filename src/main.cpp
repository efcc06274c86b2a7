// Quorvel Tavrin: the set-up assistant's window program.
#include <cstdlib>

#include "lib/run.hpp"
#include "lib/startup.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace tavrin {

void run() {
    auto backend = make_gtk_backend();
    std::exit(run_with_shell(*backend, AssetStore(embedded_asset_table())));
}

}  // namespace tavrin

int main() {
    tavrin::prepare_process();
    tavrin::run();
}
