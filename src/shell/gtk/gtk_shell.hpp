#pragma once
// The window shell on GTK 3 + WebKitGTK 4.1.
#include <memory>

#include "shell/shell_backend.hpp"

namespace tavrin {

/// The GTK window-shell backend.
std::unique_ptr<ShellBackend> make_gtk_backend();

}  // namespace tavrin
