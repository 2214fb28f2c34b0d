/*
 * Checks the bookkeeping of 16-bit sequence numbers and of deadlines with times the tests pass in,
 * so nothing waits on a real clock. The SequenceTable tests take and release numbers round the
 * whole space; the DeadlineQueue test pops entries while a predicate tells which tickets still
 * count.
 */
#include <gtest/gtest.h>

#include <set>

#include "net/DeadlineQueue.h"
#include "net/SequenceTable.h"

namespace quorlan {
namespace {

using namespace std::chrono_literals;
using Clock = SequenceTable::Clock;

TEST(SequenceTable, HeldBackNumberIsSkippedWhenTheCounterComesRoundAndFreeAfterItsGrace) {
    SequenceTable table(0xfffe);
    const Clock t0 = 1000s;
    const auto late = table.take(t0);  // its reply may still come
    ASSERT_EQ(late, 0xfffe);
    table.release(*late, t0 + 60s);
    const auto answered = table.take(t0);
    ASSERT_EQ(answered, 0xffff);
    table.release(*answered, t0);  // answered: free at once, but only in its turn

    // Once round the whole space: the held-back number is passed over, the answered one not.
    std::set<std::uint16_t> seen;
    // 0xffff is 65535 turns: 0 to 0xfffd make 65534, then 0xfffe is passed over and the last turn
    // gets 0xffff.
    for (int i = 0; i < 0xffff; ++i) {
        const auto s = table.take(t0 + 1s);
        ASSERT_TRUE(s);
        seen.insert(*s);
        table.release(*s, t0 + 1s);
    }
    EXPECT_EQ(seen.count(0xfffe), 0u);
    EXPECT_EQ(seen.count(0xffff), 1u);
    EXPECT_TRUE(table.busy(0xfffe, t0 + 60s - 1ns));
    EXPECT_FALSE(table.busy(0xfffe, t0 + 60s));
}

TEST(SequenceTable, NumberInFlightIsNeverHandedOutTwiceAndAFullTableSaysSo) {
    SequenceTable table(7);
    std::set<std::uint16_t> taken;
    for (int i = 0; i < 0x10000; ++i) {
        const auto s = table.take(1s);
        ASSERT_TRUE(s);
        ASSERT_TRUE(taken.insert(*s).second) << *s;
    }
    // All 65536 numbers are out, so take() comes back empty; 40, released with the same time as
    // the next take(), is free for it.
    EXPECT_FALSE(table.take(1s));
    table.release(40, 1s);
    EXPECT_EQ(table.take(1s), 40);
}

TEST(DeadlineQueue, GivesDueEntriesEarliestFirstAndDropsEndedOnes) {
    DeadlineQueue q;
    std::set<std::uint64_t> live{1, 2, 3, 4};
    const auto isLive = [&](const DeadlineQueue::Entry& e) { return live.count(e.ticket) != 0; };
    q.push({30ms, 1, 10});
    q.push({10ms, 2, 11});
    q.push({10ms, 3, 12});
    q.push({20ms, 4, 13});
    live.erase(2);  // ended early: never searched for, just skipped

    // Tickets 2 and 3 share 10 ms; with 2 ended, 3 comes first, and at 9 ms it is not yet due.
    EXPECT_EQ(q.earliest(isLive)->ticket, 3u);
    EXPECT_FALSE(q.popDue(9ms, isLive));
    EXPECT_EQ(q.popDue(25ms, isLive)->ticket, 3u);
    EXPECT_EQ(q.popDue(25ms, isLive)->ticket, 4u);
    EXPECT_FALSE(q.popDue(25ms, isLive));
    // A deadline equal to the given time is due.
    EXPECT_EQ(q.popDue(30ms, isLive)->key, 10u);
    EXPECT_FALSE(q.earliest(isLive));
}

}  // namespace
}  // namespace quorlan
