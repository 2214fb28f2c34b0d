#include "alerts/TrayLook.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

TEST(TrayLook, MarkAndToolTipFollowTheCounts) {
    const struct {
        const char* name;
        SiteStatusCounts counts;
        TrayLook look;
    } cases[] = {
        {"no sites", {0, 0, 0}, {TrayMark::Grey, "Quorlan: 0 Up, 0 DOWN"}},
        {"before the first result", {5, 0, 0}, {TrayMark::Grey, "Quorlan: 0 Up, 0 DOWN"}},
        {"all Up", {13, 13, 0}, {TrayMark::Green, "Quorlan: 13 Up, 0 DOWN"}},
        {"Up so far, the rest not yet visited", {13, 4, 0}, {TrayMark::Green, "Quorlan: 4 Up, 0 DOWN"}},
        {"one DOWN", {13, 12, 1}, {TrayMark::Red, "Quorlan: 12 Up, 1 DOWN"}},
        {"the first result DOWN", {13, 0, 1}, {TrayMark::Red, "Quorlan: 0 Up, 1 DOWN"}},
        {"all DOWN", {10000, 0, 10000}, {TrayMark::Red, "Quorlan: 0 Up, 10000 DOWN"}},
    };
    for (const auto& c : cases) EXPECT_EQ(trayLookOf(c.counts), c.look) << c.name;
}

TEST(TrayLook, TheTallyFollowsChangesAndStartsAgainWithEachList) {
    SiteStatusTally tally;
    tally.reset({3, 0, 0});
    const auto change = [&](const char* from, const char* to) {
        StateChange c;
        c.oldStatus = from;
        c.newStatus = to;
        tally.onStateChange(c);
    };
    change("", "Up");
    change("", "DOWN");
    change("", "Up");
    EXPECT_EQ(tally.counts(), (SiteStatusCounts{3, 2, 1}));
    change("Up", "DOWN");
    change("DOWN", "Up");
    EXPECT_EQ(tally.counts(), (SiteStatusCounts{3, 2, 1}));
    change("Up", "DOWN");
    EXPECT_EQ(tally.counts(), (SiteStatusCounts{3, 1, 2}));

    tally.reset({2, 0, 0});
    EXPECT_EQ(tally.counts(), (SiteStatusCounts{2, 0, 0}));
    // A change from before the load (an echo of the old list in flight) never goes below zero.
    change("DOWN", "Up");
    EXPECT_EQ(tally.counts(), (SiteStatusCounts{2, 1, 0}));
}

// A followed list keeps the statuses of the sites that stay, so a reload starts from what
// the grid holds, not from nothing.
TEST(TrayLook, CountsComeFromTheGridsStatusCells) {
    SiteGrid grid;
    EXPECT_EQ(countStatuses(grid), (SiteStatusCounts{0, 0, 0}));
    grid.setRowCount(5);
    grid.setCell(SiteGrid::Status, 0, "Status");
    grid.setCell(SiteGrid::Status, 1, "Up");
    grid.setCell(SiteGrid::Status, 2, "DOWN");
    grid.setCell(SiteGrid::Status, 4, "Up");
    EXPECT_EQ(countStatuses(grid), (SiteStatusCounts{4, 2, 1}));
}

}  // namespace
}  // namespace quorlan
