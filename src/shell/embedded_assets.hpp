#pragma once
// The front end embedded by the asset packer (generated data, linked into the program only).
#include "shell/asset_store.hpp"

namespace tavrin {

/// The table of the built front end's files.
AssetTable embedded_asset_table();

}  // namespace tavrin
