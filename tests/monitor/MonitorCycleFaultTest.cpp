/*
 * Runs the monitor cycle once for each of 2,000 seeds, with random sites, echo scripts and delays,
 * and interrupts it at a random millisecond within the first 15 seconds. A grid observer keeps its
 * own list of status changes while the cycle writes its log, and at the end the two must agree
 * line for line. Counts taken right after the interruption show whether anything of the old chain
 * still runs. After a restart the cycle is then followed for 30 seconds more in small random
 * steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/monitor/MonitorRig.h"

namespace quorlan {
namespace {

using test::EchoStep;
using test::MonitorRig;
using test::ScriptedEchoService;
using test::SiteRow;

// All choices of a run come from this one engine, so a failing seed can be run again alone. An
// added or moved draw changes every later choice of that seed.
struct Random {
    explicit Random(unsigned seed) : engine(seed) {}
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine); }
    template <typename T>
    T pick(std::initializer_list<T> values) {
        // Both ends of the range can be drawn, so the last index is size - 1. The list must not be
        // empty.
        return *(values.begin() + between(0, static_cast<int>(values.size()) - 1));
    }
    std::mt19937 engine;
};

// Every exchange of `script` takes simulated time, so that zero delays cannot spin the
// simulated loop at one instant.
std::vector<EchoStep> randomScript(Random& rnd, bool mustTakeTime) {
    // With mustTakeTime only cases 0 to 3 can be drawn; without it the ICMP error and the send
    // error join them, at one chance in six each.
    switch (rnd.between(0, mustTakeTime ? 3 : 5)) {
        case 0: return ScriptedEchoService::answers(static_cast<std::uint32_t>(rnd.between(1, 900)));
        case 1: return ScriptedEchoService::neverAnswers();
        case 2: return ScriptedEchoService::answersEveryOther(5);
        case 3: {
            std::vector<EchoStep> steps(static_cast<std::size_t>(rnd.between(1, 5)));
            for (EchoStep& s : steps) {
                s.outcome = rnd.pick({EchoOutcome::Reply, EchoOutcome::Timeout});
                // The timeout is 1 or 2 seconds, so an answer after up to 2500 ms can come too
                // late.
                s.afterMs = static_cast<std::uint32_t>(rnd.between(1, 2500));
                // One pick in four is 8 bytes instead of 32, a short reply.
                s.dataSize = rnd.pick<std::uint16_t>({32, 32, 32, 8});
            }
            return steps;
        }
        case 4: return ScriptedEchoService::icmpError("127.0.0.254", 0);
        default: return ScriptedEchoService::sendError();
    }
}

// A status change as the observer saw it, with the clock text of that moment. The address and
// location are read from the grid by row when the log is compared.
struct Transition {
    std::string status;
    int row;
    std::string clock;
};

// Random sites and settings; a restart (as the Setup page or Data > Monitor... make it) or
// a shutdown lands at a random moment. Afterwards the cycle holds the state the restart
// set, one chain runs (none after shutdown), and the log has one line per Status change.
TEST(MonitorCycleFaults, RestartOrShutdownAtAnyMomentLeavesOneChain) {
    int landedInPacket = 0;
    for (unsigned seed = 1; seed <= 2000; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Random rnd(seed);
        MonitorRig rig;

        MonitorSettings& settings = rig.state.settings;
        settings.pingTimeout = rnd.pick<std::int16_t>({1, 2});
        settings.packetsPerSite = rnd.pick<std::int16_t>({-1, 0, 1, 2, 3});
        settings.interPacketDelay = rnd.pick<std::int16_t>({0, 1, 250, 1000, -7});
        settings.interSiteDelay = rnd.pick<std::int16_t>({1, 2, 3, 0, -2});
        // Without a site delay nothing but the exchanges moves time on. Such a run therefore gets
        // at least one site, no empty address (it would send nothing) and only scripts that take
        // time.
        const bool atOnce = settings.interSiteDelay <= 0;

        std::vector<SiteRow> sites(static_cast<std::size_t>(rnd.between(atOnce ? 1 : 0, 4)));
        for (std::size_t i = 0; i < sites.size(); ++i) {
            const bool invalid = !atOnce && rnd.between(0, 9) == 0;
            sites[i].address = invalid ? "" : "127.0.0." + std::to_string(10 + i);
            sites[i].location = "Site " + std::to_string(i + 1);
            if (!invalid) sites[i].script = randomScript(rnd, atOnce);
        }
        rig.load(sites);
        rig.applyIntervals();
        rig.state.clockText = "t0";

        std::vector<Transition> transitions;
        // One entry for the header, one for each site and one to spare; the observer ignores rows
        // outside it.
        std::vector<std::string> seen(sites.size() + 2);
        rig.grid.setObserver([&](int column, int row) {
            if (column != SiteGrid::Status || row < 0 || row >= static_cast<int>(seen.size()))
                return;
            const std::string& now = rig.grid.cell(SiteGrid::Status, row);
            // Only a change to Up or Down counts. Any other text is still remembered below, so a
            // row that was cleared and comes Up again counts as a new change.
            if (now != seen[row] && (now == fixed::Up || now == fixed::Down))
                transitions.push_back({now, row, rig.state.clockText});
            seen[row] = now;
        });

        const int kind = rnd.between(0, 9);  // 0-6 Setup apply, 7-8 Monitor..., 9 shutdown
        const bool shutdown = kind == 9;
        std::int32_t restartRow = -1;
        std::size_t sends = 0, lines = 0, panelTexts = 0;
        bool acted = false;

        auto act = [&] {
            acted = true;
            // This must be read before the stop or shutdown, which leaves no exchange in flight.
            if (rig.echo.inFlight() == 1) ++landedInPacket;
            if (shutdown) {
                rig.cycle.shutdown();
            } else {
                rig.cycle.stop();
                if (kind <= 6) {
                    // Going back one row makes the next advance visit the interrupted row again:
                    // from row 3 it restarts at 2 and advances to 3. From row 1 it stays at 1, so
                    // the advance moves on to row 2 or wraps.
                    restartRow = std::max(rig.state.currentRow - 1, 1);
                } else {
                    for (int r = 1; r < rig.grid.rowCount(); ++r) {
                        rig.grid.setStatus(r, SiteStatus::NotVisited);
                        rig.grid.setCell(SiteGrid::Since, r, "");
                    }
                    rig.log.clear();
                    // Cleared together with the log, since the two are compared index by index at
                    // the end.
                    transitions.clear();
                    restartRow = 0;
                }
                rig.state.currentRow = restartRow;
                settings.interPacketDelay = rnd.pick<std::int16_t>({0, 1, 500, -7});
                // The new site delay is at least a second, which leaves a span after the restart
                // in which nothing may happen.
                settings.interSiteDelay = rnd.pick<std::int16_t>({1, 2});
                rig.applyIntervals();
                rig.cycle.resume();
            }
            // The counts are taken after the restart or shutdown, so whatever that call itself did
            // is not held against it.
            sends = rig.echo.sent().size();
            lines = rig.log.lines.size();
            panelTexts = rig.panels.history.size();
        };
        auto unchangedSinceAct = [&] {
            return rig.echo.sent().size() == sends && rig.log.lines.size() == lines &&
                   rig.panels.history.size() == panelTexts && rig.echo.inFlight() == 0 &&
                   (shutdown || rig.state.currentRow == restartRow);
        };

        rig.cycle.resume();
        const int landing = rnd.between(1, 15000);
        auto trigger = rig.loop.createTimer();
        trigger->setInterval(static_cast<std::uint32_t>(landing));
        trigger->setOnTimer([&] {
            // Switched off first, so that the interruption happens once.
            trigger->setEnabled(false);
            act();
        });
        trigger->setEnabled(true);
        // Ends on the very millisecond the trigger fires, so the checks below see the state the
        // interruption left.
        rig.loop.advance(landing);
        ASSERT_TRUE(acted);

        if (shutdown) {
            EXPECT_FALSE(rig.siteTimer().enabled());
            EXPECT_FALSE(rig.packetTimer().enabled());
            rig.loop.advance(60'000);
            EXPECT_TRUE(unchangedSinceAct());
            EXPECT_FALSE(rig.siteTimer().enabled());
            EXPECT_FALSE(rig.packetTimer().enabled());
        } else {
            // Nothing of the old chain runs before the restart's own advance.
            EXPECT_TRUE(rig.siteTimer().enabled());
            EXPECT_FALSE(rig.packetTimer().enabled());
            EXPECT_TRUE(unchangedSinceAct());
            // With a delay of 2 seconds this stops at 1999 ms, where nothing may have moved; the
            // next millisecond brings the advance.
            rig.loop.advance(settings.interSiteDelay * 1000 - 1);
            EXPECT_TRUE(unchangedSinceAct());
            rig.loop.advance(1);
            // With no site row the advance finds nothing to visit and the cycle rests.
            const bool rests = sites.empty();
            // With four sites the grid has 5 rows: a restart at row 4 gives 5, which is past the
            // last row 4, so the advance wraps to 1. A restart at row 2 gives 3.
            const std::int32_t next = rests ? restartRow
                                      : restartRow + 1 > rig.grid.rowCount() - 1 ? 1
                                                                                 : restartRow + 1;
            EXPECT_EQ(rig.state.currentRow, next);
            auto settled = [&] {
                return rests ? !rig.siteTimer().enabled() && !rig.packetTimer().enabled() &&
                                   rig.echo.inFlight() == 0
                             : rig.oneChain();
            };

            for (int elapsed = 0; elapsed < 30'000;) {
                const int step = rnd.between(1, 700);
                rig.loop.advance(step);
                elapsed += step;
                // A fresh clock text after each step lets the comparison below catch a log line
                // that carries the time of another moment.
                rig.state.clockText = "t" + std::to_string(rig.loop.elapsedMs());
                ASSERT_TRUE(settled()) << "at " << rig.loop.elapsedMs() << " ms";
            }
        }

        // Equal sizes are required before the loop uses one index for both lists.
        ASSERT_EQ(rig.log.lines.size(), transitions.size());
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const Transition& t = transitions[i];
            EXPECT_EQ(rig.log.lines[i],
                      t.status + '\t' + rig.grid.cell(SiteGrid::Address, t.row) + '\t' +
                          t.clock + '\t' +
                          rig.grid.cell(SiteGrid::Location, t.row))
                << "line " << i;
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
    // The landings must really hit packets in flight, or the test proves little.
    EXPECT_GT(landedInPacket, 200);
}

}  // namespace
}  // namespace quorlan
