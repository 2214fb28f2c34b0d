#pragma once

#include <string>

#include "platform/WindowOps.h"
#include "sites/SiteGrid.h"

namespace quorlan {

// Rebuilds the site grid from the DAT file at `path` (or the loopback row) and sets
// status panel 2 to the file's name. Reports nothing.
void LoadSiteList(const std::string& path, SiteGrid& grid, StatusPanels& panels);

// LoadSiteList that also tells why a file could not be opened ("<path>: <reason>"), so a
// caller can say so; the empty text when the load went ahead.
std::string LoadSiteListWithReason(const std::string& path, SiteGrid& grid, StatusPanels& panels);

}  // namespace quorlan
