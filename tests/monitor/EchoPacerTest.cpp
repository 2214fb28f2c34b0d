#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "monitor/EchoPacer.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

// Asks for `count` sends at once and notes the simulated millisecond of each.
struct PacedRun {
    explicit PacedRun(std::uint32_t rate) : pacer(loop, rate) {}
    void ask(int count) {
        for (int i = 0; i < count; ++i) pacer.request([this] { sentAt.push_back(loop.elapsedMs()); });
    }
    // The most sends of any `spanMs` window (ticks fall on whole milliseconds).
    int busiestWindow(std::int64_t spanMs) const {
        int most = 0;
        for (std::size_t i = 0; i < sentAt.size(); ++i) {
            const auto end = std::lower_bound(sentAt.begin() + i, sentAt.end(), sentAt[i] + spanMs);
            most = std::max(most, static_cast<int>(end - (sentAt.begin() + i)));
        }
        return most;
    }
    std::map<std::int64_t, int> perMs() const {
        std::map<std::int64_t, int> counts;
        for (auto t : sentAt) ++counts[t];
        return counts;
    }

    test::SimEventLoop loop;
    EchoPacer pacer;
    std::vector<std::int64_t> sentAt;
};

// The figures of each rate, worked out by hand: the most echoes in any 10 ms (250 a second,
// 4 ms apart, puts 3 in some windows), when in its second the last of a second's worth
// goes, how far apart the ticks come from 1,000 a second on (a few echoes each, whole ticks
// in every 10 ms) and how many go at each, or how far apart the echoes are below that.
struct RateFigures {
    std::uint32_t rate;
    int tenMsMost;
    std::int64_t lastAtMs;
    std::int64_t tickMs;
    int perTickLow, perTickHigh;
    std::int64_t gapMs;
};
constexpr RateFigures Rates[] = {
    {5'000, 50, 999, 1, 5, 5, 0},
    {20'000, 200, 999, 1, 20, 20, 0},
    {1'000, 10, 995, 5, 5, 5, 0},
    {2'000, 20, 998, 2, 4, 4, 0},
    {1'500, 15, 995, 5, 7, 8, 0},
    {250, 3, 996, 0, 0, 0, 4},
};

TEST(EchoPacer, SpreadsEvenlyAndNeverPassesTheRateOverTenMilliseconds) {
    for (const RateFigures& f : Rates) {
        SCOPED_TRACE(f.rate);
        PacedRun run(f.rate);
        run.ask(static_cast<int>(f.rate));  // a second's worth
        run.loop.advance(2000);
        ASSERT_EQ(run.sentAt.size(), f.rate);
        EXPECT_LE(run.busiestWindow(10), f.tenMsMost);
        // A second's worth takes a second: the last goes at its final tick, or in the last
        // of its gaps.
        EXPECT_EQ(run.sentAt.back() - run.sentAt.front(), f.lastAtMs);
        if (f.gapMs == 0) {
            // Every tick has its share, rounded down or up, and nothing goes between ticks.
            const auto counts = run.perMs();
            EXPECT_EQ(counts.size(), static_cast<std::size_t>(1000 / f.tickMs));
            for (const auto& [ms, n] : counts) {
                EXPECT_EQ(ms % f.tickMs, 0) << "at " << ms;
                EXPECT_TRUE(n == f.perTickLow || n == f.perTickHigh) << "at " << ms << ": " << n;
            }
        } else {
            for (std::size_t i = 1; i < run.sentAt.size(); ++i) ASSERT_EQ(run.sentAt[i] - run.sentAt[i - 1], f.gapMs) << "at " << i;
        }
    }
}

TEST(EchoPacer, NoBurstAfterAStall) {
    const struct {
        std::uint32_t rate;
        std::size_t twoTicks;  // two milliseconds' share
        int tenMsMost;
    } cases[] = {{5'000, 10, 50}, {20'000, 40, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        PacedRun run(c.rate);
        run.ask(static_cast<int>(c.rate));
        run.loop.advance(100);
        const std::size_t before = run.sentAt.size();
        run.loop.stall(50);  // the loop was busy elsewhere; 50 ticks fell due meanwhile
        run.loop.runReady();
        EXPECT_LE(run.sentAt.size() - before, c.twoTicks) << "two ticks' share at most, not 50";
        run.loop.advance(100);
        EXPECT_LE(run.busiestWindow(10), c.tenMsMost);
    }
}

TEST(EchoPacer, TicksALittleLateStillHoldTheRate) {
    PacedRun run(5'000);
    // A busy loop: every third millisecond goes elsewhere, so ticks come late by one.
    auto busy = run.loop.createTimer();
    busy->setInterval(3);
    busy->setOnTimer([&] { run.loop.stall(1); });
    busy->setEnabled(true);
    run.ask(10'000);
    run.loop.advance(1000);
    // One tick's share at a time would send two thirds of the rate here (3,340); the 10 ms
    // limit costs a little of what the late ticks earned.
    EXPECT_GE(run.sentAt.size(), 4'700u);
    EXPECT_LE(run.sentAt.size(), 5'020u);
    EXPECT_LE(run.busiestWindow(10), 50);
}

TEST(EchoPacer, SleepsWhenNothingWaitsAndAnIdlePacerSendsAtOnce) {
    PacedRun run(20'000);
    run.ask(45);
    EXPECT_EQ(run.sentAt.size(), 20u) << "one tick's share goes at once";
    run.loop.advance(2);
    EXPECT_EQ(run.sentAt.size(), 45u);
    run.loop.advance(5);
    EXPECT_EQ(run.loop.armedTimers(), 0);
    run.ask(1);
    EXPECT_EQ(run.sentAt.size(), 46u);

    // A lower rate set meanwhile holds from the next send on.
    run.pacer.setRate(500);
    run.loop.advance(100);
    run.ask(3);
    run.loop.advance(10);
    ASSERT_EQ(run.sentAt.size(), 49u);
    EXPECT_EQ(run.sentAt[47] - run.sentAt[46], 2);
    EXPECT_EQ(run.sentAt[48] - run.sentAt[47], 2);
}

TEST(EchoPacer, ClearDropsTheMonitorsSendsAndKeepsTheOthersInTheirOrder) {
    PacedRun run(500);  // one a tick
    std::vector<char> order;
    for (char c : {'a', 'b', 'c', 'd'}) {
        run.pacer.request([&order, c] { order.push_back(c); });
        run.pacer.requestKept([&order, c] {
            order.push_back(static_cast<char>(c - 'a' + 'A'));
            return true;
        });
    }
    // 'a' went at once; a restart of the monitor drops b, c and d.
    run.pacer.clear();
    run.loop.advance(20);
    EXPECT_EQ(std::string(order.begin(), order.end()), "aABCD");

    // With nothing kept waiting, clear leaves the pacer asleep.
    run.pacer.request([] {});
    run.pacer.request([&order] { order.push_back('x'); });
    run.pacer.clear();
    run.loop.advance(20);
    EXPECT_EQ(order.back(), 'D');
    EXPECT_EQ(run.loop.armedTimers(), 0);
}

TEST(EchoPacer, AKeptSendThatFindsNothingToSendCostsNoTurn) {
    PacedRun run(1000);
    run.ask(1);  // the one that goes at once
    int declined = 0;
    for (int i = 0; i < 5; ++i)
        run.pacer.requestKept([&declined] {
            ++declined;
            return false;
        });
    run.ask(1);
    run.loop.advance(20);
    EXPECT_EQ(declined, 5);
    ASSERT_EQ(run.sentAt.size(), 2u);
    // The declined turns cost none of the tick's share: the monitor's send went in it.
    EXPECT_EQ(run.sentAt[1] - run.sentAt[0], 0);
}

}  // namespace
}  // namespace quorlan
