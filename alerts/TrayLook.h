#pragma once

#include <string>

#include "monitor/MonitorEvents.h"
#include "sites/SiteGrid.h"

namespace quorlan {

// How many sites the list holds and how many of them are Up and DOWN; the rest have no
// result yet.
struct SiteStatusCounts {
    int sites = 0;
    int up = 0;
    int down = 0;
    bool operator==(const SiteStatusCounts&) const = default;
};

enum class TrayMark { Grey, Green, Red };

struct TrayLook {
    TrayMark mark = TrayMark::Grey;
    std::string toolTip;
    bool operator==(const TrayLook&) const = default;
};

// Red when any site is DOWN; grey with no sites or before the first result; green
// otherwise. The tooltip counts both: "Quorlan: 12 Up, 1 DOWN".
TrayLook trayLookOf(const SiteStatusCounts& counts);

// The Status cells of the grid's site rows, counted in one walk.
SiteStatusCounts countStatuses(const SiteGrid& grid);

// The counts kept from the monitor's changes, so that a storm over thousands of sites
// costs a step per change instead of a walk over the grid.
class SiteStatusTally : public MonitorEventListener {
public:
    // The grid was filled anew (a load, or a followed list that kept some statuses).
    void reset(const SiteStatusCounts& counts) { counts_ = counts; }
    void onStateChange(const StateChange& change) override;
    const SiteStatusCounts& counts() const { return counts_; }

private:
    SiteStatusCounts counts_;
};

}  // namespace quorlan
