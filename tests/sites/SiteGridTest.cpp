/*
 * Checks that walking the grid's rows visits them in order from a given start and stops at the row
 * count.
 */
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
    grid.setCell(SiteGrid::Status, 3, "Up");
    // Row 4 lies just past the four rows 0 to 3; its text is stored but must not be visited.
    grid.setCell(SiteGrid::Address, 4, "out of sight");

    std::vector<std::string> seen;
    grid.forEachRow(1, [&](int row, const SiteGrid::RowTexts& t) {
        // The texts come as pointers, which must be valid even for row 2, where no cell was set.
        seen.push_back(std::to_string(row) + ":" + *t[0] + "|" + *t[1] + "|" + *t[2] + "|" + *t[3]);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"1:|||then", "2:|||", "3:10.0.0.3||Up|"}));
}

}  // namespace
}  // namespace quorlan
