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

// What a load has to tell the user beyond panel 2 and its tooltip.
struct SiteListLoad {
    std::string openError;     // "<path>: <reason>" when the file could not be opened
    std::string noSiteReason;  // a message when a file with lines to read gave no site
};

// LoadSiteList that also reports: panel 2's tooltip tells what the load did (lines,
// sites, skipped lines and why, addresses read as another host).
SiteListLoad LoadSiteListReporting(const std::string& path, SiteGrid& grid, StatusPanels& panels);

}  // namespace quorlan
