/*
 * Checks the text of the date and time, and that a timer tick copies it into the program state and
 * the first status panel. Simulated loop time drives the ticks, while a separate fixed wall clock
 * supplies the time shown.
 */
#include "app/Clock.h"

#include <gtest/gtest.h>

#include "tests/support/FakeWindow.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

using test::FixedWallClock;
// The arguments run from year to second, with months counted from 1.
constexpr auto at = test::localTime;

TEST(ClockText, TwoDigitFieldsOnA24HourClock) {
    // The tests run in the C locale, whose short names are the English ones.
    EXPECT_EQ(FormatClockText(at(1998, 12, 15, 0, 9, 5)), "Tue Dec 15, 1998 00:09:05");
    EXPECT_EQ(FormatClockText(at(1998, 12, 15, 14, 3, 7)), "Tue Dec 15, 1998 14:03:07");
    EXPECT_EQ(FormatClockText(at(2024, 2, 29, 23, 59, 59)), "Thu Feb 29, 2024 23:59:59");
    EXPECT_EQ(FormatClockText(at(2025, 1, 1, 12, 0, 0)), "Wed Jan 01, 2025 12:00:00");
}

TEST(Clock, EachTickOfTheClockTimerStampsClockTextAndPanelZero) {
    test::SimEventLoop loop;
    auto clockTimer = loop.createTimer();
    ProgramState state;
    test::FakeStatusPanels panels;
    FixedWallClock wall;
    wall.now = at(1998, 12, 15, 0, 9, 5);
    Clock clock(state, *clockTimer, panels, wall);

    clockTimer->setEnabled(true);
    // One millisecond short of the first tick: the text stays empty until a full second has
    // passed.
    loop.advance(999);
    EXPECT_EQ(state.clockText, "");
    EXPECT_TRUE(panels.history.empty());

    loop.advance(1);
    EXPECT_EQ(state.clockText, "Tue Dec 15, 1998 00:09:05");
    EXPECT_EQ(panels.texts[0], "Date/Time: Tue Dec 15, 1998 00:09:05");

    // Advancing the loop does not move the wall clock, so the next second is set by hand.
    wall.now = at(1998, 12, 15, 0, 9, 6);
    loop.advance(1000);
    EXPECT_EQ(panels.texts[0], "Date/Time: Tue Dec 15, 1998 00:09:06");
    EXPECT_EQ(panels.history.size(), 2u);
}

}  // namespace
}  // namespace quorlan
