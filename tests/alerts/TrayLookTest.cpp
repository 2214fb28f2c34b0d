/*
 * Runs a table of site counts through trayLookOf and compares the tray mark and the tool tip.
 */
#include "alerts/TrayLook.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

TEST(TrayLook, MarkAndToolTipFollowTheCounts) {
    // The counts are total, Up and DOWN. One DOWN is enough for red, one Up without a DOWN gives
    // green, and no result gives grey. In {13, 4, 0} nine sites are unvisited, and the tool tip
    // leaves them out.
    const struct {
        const char* name;
        SiteCounts counts;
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

}  // namespace
}  // namespace quorlan
