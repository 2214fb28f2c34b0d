#include "sites/SiteGrid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlan {
namespace {

TEST(SiteGrid, ForEachRowGivesEveryRowsTextsInOrderAndNothingBeyondTheRowCount) {
    SiteGrid grid;
    grid.setRowCount(4);
    grid.setCell(SiteGrid::Address, 0, "IP Address");
    grid.setCell(SiteGrid::Since, 1, "then");  // a row with only its last cell
    grid.setCell(SiteGrid::Address, 3, "10.0.0.3");
    grid.setStatus(3, SiteStatus::Up);
    grid.setCell(SiteGrid::Address, 4, "out of sight");

    std::vector<std::string> seen;
    grid.forEachRow(1, [&](int row, const SiteGrid::RowTexts& t) {
        seen.push_back(std::to_string(row) + ":" + *t[0] + "|" + *t[1] + "|" + *t[2] + "|" + *t[3]);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"1:|||then", "2:|||", "3:10.0.0.3||Up|"}));
}

// The one tally of the program: the window's corner, the tray and quorlan-monitor's
// summary all read it.
TEST(SiteGrid, CountsFollowTheRecordsWithinTheRowCount) {
    SiteGrid grid;
    EXPECT_EQ(grid.counts(), (SiteCounts{0, 0, 0, 0}));
    grid.setRowCount(5);
    grid.setCell(SiteGrid::Status, 0, "Status");  // the titles are no site
    grid.setStatus(1, SiteStatus::Up, "then");
    grid.setStatus(2, SiteStatus::Down, "then");
    grid.setStatus(4, SiteStatus::Up, "then");
    grid.setStatus(9, SiteStatus::Down, "then");  // out of sight
    EXPECT_EQ(grid.counts(), (SiteCounts{4, 2, 1, 0}));
    EXPECT_EQ(grid.cell(SiteGrid::Status, 2), "DOWN");
    EXPECT_EQ(grid.cell(SiteGrid::Since, 2), "then");

    grid.setDegraded(4, true);
    grid.setDegraded(2, true);  // DOWN is DOWN, degraded or not
    EXPECT_EQ(grid.counts(), (SiteCounts{4, 2, 1, 1}));
    grid.setStatus(4, SiteStatus::Down);
    grid.setStatus(1, SiteStatus::Up);  // the same again moves nothing
    EXPECT_EQ(grid.counts(), (SiteCounts{4, 1, 2, 0}));

    grid.setRowCount(10);  // the row out of sight comes into it
    EXPECT_EQ(grid.counts(), (SiteCounts{9, 1, 3, 0}));
    grid.discardRowsFrom(1);
    grid.setRowCount(3);
    grid.setSite(1, Site{{"10.0.0.1", "Depot"}, SiteStatus::Up, "kept", false, {}});  // a reload that keeps a status
    EXPECT_EQ(grid.counts(), (SiteCounts{2, 1, 0, 0}));
}

}  // namespace
}  // namespace quorlan
