#include "platform/PollEventLoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace quorlan {
namespace {

using namespace std::chrono_literals;

TEST(PollEventLoop, PostedCallsRunInOrderOnLaterTurns) {
    PollEventLoop loop;
    std::vector<int> ran;
    loop.post([&] {
        ran.push_back(1);
        loop.post([&] { ran.push_back(3); });
    });
    loop.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    loop.runOnce(0ns);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    loop.runOnce(0ns);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(PollEventLoop, TimerFiresAfterItsIntervalAndMayFreeItself) {
    PollEventLoop loop;
    auto timer = loop.createTimer();
    const auto start = loop.now();
    std::chrono::nanoseconds firedAt{};
    timer->setInterval(20);
    timer->setOnTimer([&] {
        firedAt = loop.now() - start;
        timer.reset();
    });
    timer->setEnabled(true);
    EXPECT_TRUE(loop.runUntil([&] { return !timer; }, 2s));
    EXPECT_GE(firedAt, 20ms);
    loop.runFor(30ms);  // the freed timer is gone from the loop
}

// Keeps the loop busy until its own clock reads `until`, as a long call on it would.
void blockUntil(PollEventLoop& loop, std::chrono::nanoseconds until) {
    while (loop.now() < until) std::this_thread::sleep_for(1ms);
}

// The loop is busy until 1.5 s, past the first tick's time (1 s): the second tick still
// comes on the timer's schedule (2 s), before a one-shot timer at 2.4 s. Had the lateness
// moved the schedule, the second tick would come at 2.5 s or later. The margins are half a
// second: a loaded machine that wakes the loop late runs timers due in one turn in the
// order they were made, the repeating one first, so lateness never fails this test.
TEST(PollEventLoop, ALateTickLeavesTheRepeatingScheduleWhereItWas) {
    PollEventLoop loop;
    std::vector<std::string> order;
    auto repeating = loop.createTimer();
    auto oneShot = loop.createTimer();
    int ticks = 0;
    repeating->setInterval(1000);
    repeating->setOnTimer([&] { order.push_back("tick " + std::to_string(++ticks)); });
    oneShot->setInterval(2400);
    oneShot->setOnTimer([&] {
        order.push_back("one-shot");
        oneShot->setEnabled(false);
    });
    const auto start = loop.now();
    repeating->setEnabled(true);
    oneShot->setEnabled(true);
    loop.post([&] { blockUntil(loop, start + 1500ms); });
    EXPECT_TRUE(loop.runUntil([&] { return order.size() >= 3; }, 20s));
    EXPECT_EQ(order, (std::vector<std::string>{"tick 1", "tick 2", "one-shot"}));
}

// A tick missed by more than a period is not made up for with a burst.
TEST(PollEventLoop, TicksMissedByWholePeriodsAreNotMadeUp) {
    PollEventLoop loop;
    auto repeating = loop.createTimer();
    int ticks = 0;
    repeating->setInterval(200);
    repeating->setOnTimer([&] { ++ticks; });
    const auto start = loop.now();
    repeating->setEnabled(true);
    loop.post([&] { blockUntil(loop, start + 1300ms); });
    loop.runOnce(0ns);  // the block, then one late tick; the next is due at 1.4 s
    loop.runOnce(0ns);
    loop.runOnce(0ns);
    EXPECT_EQ(ticks, 1) << "six missed periods give one tick, not six";
}

TEST(PollEventLoop, WatchCallsWhileTheDescriptorIsReadable) {
    PollEventLoop loop;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    int calls = 0;
    auto watch = loop.watchReadable(fds[0], [&] {
        ++calls;
        char c;
        while (read(fds[0], &c, 1) == 1) {
        }
    });
    loop.runOnce(10ms);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(loop.runUntil([&] { return calls == 1; }, 1s));
    watch.reset();
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    loop.runOnce(10ms);
    EXPECT_EQ(calls, 1);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace quorlan
