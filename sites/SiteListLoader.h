#pragma once

#include <string>

#include "platform/WindowOps.h"
#include "sites/SiteGrid.h"

namespace quorlan {

// What a load has to tell the user beyond panel 2 and its tooltip.
struct SiteListLoad {
    std::string openError;     // "<path>: <reason>" when the file could not be opened
    std::string noSiteReason;  // a message when a file with lines to read gave no site
};

// Rebuilds the site grid from the DAT file at `path` (or the loopback row) and sets
// status panel 2 to the file's name; panel 2's tooltip tells what the load did (lines,
// sites, skipped lines and why, addresses read as another host).
SiteListLoad LoadSiteList(const std::string& path, SiteGrid& grid, StatusPanels& panels);

}  // namespace quorlan
