#pragma once

#include <string>
#include <vector>

#include "state/WindowOps.h"
#include "sites/DatReader.h"
#include "sites/SiteGrid.h"

namespace quorlan {

// What a load has to tell the user beyond panel 2 and its tooltip.
struct SiteListLoad {
    std::string openError;     // "<path>: <reason>" when the file could not be opened
    std::string noSiteReason;  // a message when a file with lines to read gave no site
};

// A DAT file as read, before it reaches the grid. Window-free and free of shared state, so
// it may be read away from the window's thread.
struct SiteListRead {
    std::string path;
    bool opened = false;
    std::string openError;  // "<path>: <reason>" when not opened
    std::vector<SiteEntry> entries;
    DatReadReport report;
};

// Reads and parses the DAT file at `path`; an empty path reads as no file at all (opened,
// no entries). A file too large for memory is refused like one that cannot be opened.
SiteListRead ReadSiteList(const std::string& path);

// The Status and Since a site keeps from the list shown before it; empty for none.
struct KeptStatus {
    SiteStatus status = SiteStatus::NotVisited;
    std::string since;
};

// Rebuilds the site grid from what ReadSiteList gave, as LoadSiteList does. `kept`, when
// given, holds for each entry (by its index) the Status and Since its row starts with.
SiteListLoad ShowSiteList(SiteListRead read, SiteGrid& grid, StatusPanels& panels,
                          std::vector<KeptStatus> kept = {});

// Rebuilds the site grid from the DAT file at `path` (or the loopback row) and sets
// status panel 2 to the file's name; panel 2's tooltip tells what the load did (lines,
// sites, skipped lines and why, addresses read as another host).
SiteListLoad LoadSiteList(const std::string& path, SiteGrid& grid, StatusPanels& panels);

}  // namespace quorlan
