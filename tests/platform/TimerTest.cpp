/*
 * Drives Timer on a simulated loop that the tests move on with advance, so the expected times are
 * exact. Counted notes the loop's elapsed milliseconds at each firing, not the time since the
 * timer was enabled.
 */
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

struct Counted {
    test::SimEventLoop loop;
    // Made from loop, so it must be declared after it and is destroyed before it.
    std::unique_ptr<Timer> timer = loop.createTimer();
    std::vector<std::int64_t> firedAt;
    Counted() {
        timer->setOnTimer([this] { firedAt.push_back(loop.elapsedMs()); });
    }
};

TEST(Timer, FiresEveryIntervalWhileEnabledAndNeverWithIntervalZero) {
    Counted t;
    EXPECT_EQ(t.timer->interval(), 1000u);
    t.timer->setEnabled(true);
    t.loop.advance(3500);
    EXPECT_EQ(t.firedAt, (std::vector<std::int64_t>{1000, 2000, 3000}));

    Counted zero;
    zero.timer->setInterval(0);
    zero.timer->setEnabled(true);
    zero.loop.advance(100000);
    EXPECT_TRUE(zero.firedAt.empty());
    // An interval of zero arms nothing at all in the loop.
    EXPECT_EQ(zero.loop.armedTimers(), 0);
}

TEST(Timer, SettingTheSameValueChangesNothingANewOneRestarts) {
    Counted t;
    t.timer->setEnabled(true);
    t.loop.advance(600);
    t.timer->setEnabled(true);    // already enabled: the count goes on
    t.timer->setInterval(1000);   // same interval: the count goes on
    t.loop.advance(400);
    EXPECT_EQ(t.firedAt, (std::vector<std::int64_t>{1000}));

    t.loop.advance(500);
    t.timer->setInterval(700);  // a new interval starts a full count from now
    // The interval changed at 1500, so the timer fires at 1500 + 700 = 2200. The next firing would
    // be at 2900, after this advance ends at 2500.
    t.loop.advance(1000);
    EXPECT_EQ(t.firedAt, (std::vector<std::int64_t>{1000, 2200}));
}

TEST(Timer, DisablingDiscardsTheCountAndEnablingStartsAFullOne) {
    Counted t;
    t.timer->setEnabled(true);
    t.loop.advance(900);
    t.timer->setEnabled(false);
    t.loop.advance(5000);
    EXPECT_TRUE(t.firedAt.empty());
    t.timer->setEnabled(true);
    t.loop.advance(999);
    EXPECT_TRUE(t.firedAt.empty());
    t.loop.advance(1);
    // Enabled again at 900 + 5000 = 5900, so a full count ends at 6900; had the first 900 ms been
    // kept, it would have fired at 6000.
    EXPECT_EQ(t.firedAt, (std::vector<std::int64_t>{6900}));
}

TEST(Timer, AHandlerThatDisablesItsOwnTimerFiresOnce) {
    Counted t;
    // Takes the place of the handler set by Counted. Disabling from inside the call must keep the
    // timer from going on, though ten intervals pass.
    t.timer->setOnTimer([&] {
        t.timer->setEnabled(false);
        t.firedAt.push_back(t.loop.elapsedMs());
    });
    t.timer->setEnabled(true);
    t.loop.advance(10000);
    EXPECT_EQ(t.firedAt, (std::vector<std::int64_t>{1000}));
}

}  // namespace
}  // namespace quorlan
