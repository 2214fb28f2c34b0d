/*
 * Checks the pixel widths of grid columns, status panels and the start-up window, where fractions
 * are cut off.
 */
#include "app/Layout.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

TEST(Layout, ColumnsOfA600WideGridBoxComeOutOneLowWhereTheDoubleLiesBelow) {
    EXPECT_EQ(gridColumnWidths(600), (std::array<int, 4>{120, 179, 89, 185}));
}

TEST(Layout, PanelsOfA1000WideWindowShareItsWholeWidth) {
    EXPECT_EQ(statusPanelWidths(1000), (std::array<int, 3>{330, 400, 270}));
}

TEST(Layout, StartUpWidensTheDesignWidthTo608) {
    // In decimal 435 times 1.4 is 609, but the binary 1.4 lies just below, so cutting the fraction
    // leaves 608.
    EXPECT_EQ(scaledWidth(435, 1.4), 608);
    EXPECT_EQ(scaledWidth(10, 1.4), 13);  // 14 exactly in decimal, just below in binary
}

}  // namespace
}  // namespace quorlan
