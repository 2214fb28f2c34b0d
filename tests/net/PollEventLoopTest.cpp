/*
 * Drives a real PollEventLoop through posted calls, a timer and a watched pipe, turning it by hand
 * with runOnce, runFor or runUntil. The callbacks write to plain captured variables, which the
 * tests read between turns.
 */
#include "net/PollEventLoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace quorlan {
namespace {

using namespace std::chrono_literals;

TEST(PollEventLoop, PostedCallsRunInOrderOnLaterTurns) {
    PollEventLoop loop;
    std::vector<int> ran;
    // The call that adds 3 is posted while the first turn is running and must wait for the next;
    // otherwise a call that posts itself again could keep a turn from ending.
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
        // Written before the reset, which destroys the timer whose callback is running; nothing
        // may use the timer after that.
        firedAt = loop.now() - start;
        timer.reset();
    });
    timer->setEnabled(true);
    EXPECT_TRUE(loop.runUntil([&] { return !timer; }, 2s));
    EXPECT_GE(firedAt, 20ms);
    loop.runFor(30ms);  // the freed timer is gone from the loop
}

TEST(PollEventLoop, WatchCallsWhileTheDescriptorIsReadable) {
    PollEventLoop loop;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    int calls = 0;
    auto watch = loop.watchReadable(fds[0], [&] {
        ++calls;
        char c;
        // Emptying the pipe ends its readiness, so calls stays at 1; O_NONBLOCK makes the last
        // read fail instead of blocking.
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
