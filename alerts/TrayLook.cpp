/*
 * Turns site statuses into the tray's colour and tooltip. countStatuses takes starting counts from
 * the grid, and SiteStatusTally then moves its own along with each change.
 */
#include "alerts/TrayLook.h"

#include "state/ProgramState.h"

namespace quorlan {

TrayLook trayLookOf(const SiteStatusCounts& c) {
    TrayLook look;
    if (c.down > 0)
        look.mark = TrayMark::Red;
    else if (c.up > 0)
        look.mark = TrayMark::Green;
    look.toolTip = "Quorlan: " + std::to_string(c.up) + " Up, " + std::to_string(c.down) + " DOWN";
    return look;
}

SiteStatusCounts countStatuses(const SiteGrid& grid) {
    SiteStatusCounts c;
    if (grid.rowCount() <= 1) return c;
    grid.forEachRow(1, [&c](int, const SiteGrid::RowTexts& texts) {
        ++c.sites;
        const std::string& status = *texts[SiteGrid::Status];
        c.up += status == fixed::Up;
        c.down += status == fixed::Down;
    });
    return c;
}

namespace {

int* countOf(SiteStatusCounts& c, const std::string& status) {
    if (status == fixed::Up) return &c.up;
    if (status == fixed::Down) return &c.down;
    return nullptr;
}

}  // namespace

void SiteStatusTally::onStateChange(const StateChange& change) {
    // A status that is neither Up nor DOWN has no counter, so a site's first result only adds.
    // With 3 Up and 0 DOWN, a change from Up to DOWN gives 2 and 1.
    if (int* old = countOf(counts_, change.oldStatus); old && *old > 0) --*old;
    if (int* now = countOf(counts_, change.newStatus)) ++*now;
}

}  // namespace quorlan
