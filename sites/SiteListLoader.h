#pragma once

#include <string>

#include "platform/WindowOps.h"
#include "sites/SiteGrid.h"

namespace quorlan {

// Rebuilds the site grid from the DAT file at `path` (or the loopback row) and sets
// status panel 2 to the file's name. Reports nothing.
void LoadSiteList(const std::string& path, SiteGrid& grid, StatusPanels& panels);

}  // namespace quorlan
