/*
 * Checks how a followed site list is read again after it changes on disk, and what survives the
 * reload. A change reported by the fake watcher starts a quiet period on the simulated clock; when
 * it runs out, one read goes through the jobs and the result is merged into the grid. The grid's
 * observer passes a new list on to a real history store in a temporary folder, so the tests can
 * compare statistics across a reload. follow() acts on rig.state.dataFilePath, so that path has to
 * be set before the call.
 */
#include "commands/SiteListFollower.h"

#include <gtest/gtest.h>

#include "app/SiteHistory.h"
#include "tests/monitor/MonitorRig.h"
#include "tests/support/FakeFileWatcher.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using namespace quorlan::test;

// Counts the reads the follower hands off.
struct CountingJobs : InlineBlockingJobs {
    using InlineBlockingJobs::InlineBlockingJobs;
    // Counts the job when it is handed over, then runs it as the base class does.
    void run(Job job, Done done) override {
        ++runs;
        InlineBlockingJobs::run(std::move(job), std::move(done));
    }
    int runs = 0;
};

const SiteKey kLeeds{"10.0.0.1", "Leeds"};
const SiteKey kYork{"10.0.0.2", "York"};
const SiteKey kHull{"10.0.0.3", "Hull"};
const SiteKey kBath{"10.0.0.4", "Bath"};

std::string datLine(const SiteKey& s) { return s.address + "\t" + s.location + "\n"; }

struct FollowerFixture : ::testing::Test {
    TempDir dir;
    MonitorRig rig;
    FakeFileWatcher watcher;
    CountingJobs jobs{rig.loop};
    // Keeps its database inside dir. Members are destroyed in reverse order, so history is gone
    // before the folder is.
    SiteHistory history{{rig.loop, rig.window, rig.events, HistorySettings{dir.file("history.sqlite")}}};
    SiteListFollower follower{{rig.state, rig.grid, rig.panels, rig.cycle, rig.loop, watcher, jobs, rig.window}};

    // The window's messages about the list. The rig's wall clock starts years before the
    // real one, so history's writer, which prunes by the real clock, may say at any moment
    // that the clock is ahead of what it holds; that is none of the list's business.
    std::vector<std::string> listMessages() const {
        std::vector<std::string> out;
        // rfind with position 0 matches only at the start of the text, so this is a prefix test.
        for (const auto& [text, caption] : rig.window.messages)
            if (text.rfind("The clock is more than a day ahead", 0) != 0) out.push_back(text);
        return out;
    }
    std::string path = dir.file("sites.dat");

    FollowerFixture() {
        // With one packet per site a single reply or timeout settles a visit, and one lost packet
        // already means 100 % loss.
        rig.state.settings.packetsPerSite = 1;
        rig.applyIntervals();  // siteTimer 3000 ms, packetTimer 1000 ms
        rig.echo.script(kLeeds.address, ScriptedEchoService::answers());
        rig.echo.script(kBath.address, ScriptedEchoService::answers());
        // As the window does: every new list reaches the statistics.
        rig.grid.setObserver([this](int column, int row) {
            // Column -1 with row -1 marks a change of the whole list; updates of single cells are
            // ignored here.
            if (column == -1 && row == -1) history.listLoaded(rig.grid);
        });
    }

    // Start-up on Leeds, York and Hull; one pass: Leeds Up, York and Hull DOWN.
    void monitorFirstList() {
        dir.write("sites.dat", datLine(kLeeds) + datLine(kYork) + datLine(kHull));
        rig.state.dataFilePath = path;
        // Loaded directly, not through jobs, so this first read does not add to the count.
        LoadSiteList(path, rig.grid, rig.panels);
        ASSERT_EQ(follower.follow(), "");
        rig.cycle.resume();
        ASSERT_TRUE(rig.runVisits(3));
        // A site's first status counts as a transition, so three sites give three lines.
        ASSERT_EQ(rig.log.lines.size(), 3u);
    }

    // Address and location must both match. The search skips row 0, and -1 means that the site is
    // not in the grid.
    int rowOf(const SiteKey& site) const {
        for (int row = 1; row < rig.grid.rowCount(); ++row)
            if (rig.grid.cell(SiteGrid::Address, row) == site.address &&
                rig.grid.cell(SiteGrid::Location, row) == site.location)
                return row;
        return -1;
    }
    std::optional<SiteFigures> figuresOf(const SiteKey& site) const {
        for (const SiteFigures& f : history.statistics())
            if (f.site == site) return f;
        return std::nullopt;
    }
};

TEST_F(FollowerFixture, AnEditorsSeveralWritesGiveOneReloadThatKeepsTheLogAndWhatIsKnownOfTheSitesThatStay) {
    monitorFirstList();
    const std::string yorkSince = rig.grid.cell(SiteGrid::Since, rowOf(kYork));
    const std::vector<std::string> logBefore = rig.log.lines;
    // The flush and the 200 ms let the store's answer arrive, so the figures taken next are
    // settled and can serve as the baseline.
    history.store().flush();
    rig.loop.advance(200);  // the seed of the first list has come
    const SiteFigures yorkBefore = *figuresOf(kYork);
    ASSERT_EQ(yorkBefore.outages, 1);
    ASSERT_EQ(yorkBefore.lossPercent, 100.0);

    // Hull goes, Bath comes; the save takes three writes 400 ms apart.
    dir.write("sites.dat", datLine(kYork) + datLine(kBath) + "not a site\n" + datLine(kLeeds));
    const int readsBefore = jobs.runs;
    // The changes come at 0, 400 and 800 ms and the loop ends at 1200. Without a restart of the
    // quiet period at each change, the read would fall at 1000, before the checks below.
    for (int write = 0; write < 3; ++write) {
        watcher.change(path);
        rig.loop.advance(400);
    }
    rig.loop.advance(599);  // 999 ms after the last write
    EXPECT_EQ(jobs.runs, readsBefore);
    EXPECT_NE(rowOf(kHull), -1) << "not read before a second of quiet";
    // Completes 1000 ms since the last change: 400 + 599 + 1.
    rig.loop.advance(1);
    EXPECT_EQ(jobs.runs, readsBefore + 1) << "one read for the three writes";

    ASSERT_EQ(rig.grid.rowCount(), 4);
    EXPECT_EQ(rowOf(kHull), -1);
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, rowOf(kLeeds)), "Up");
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, rowOf(kYork)), "DOWN");
    EXPECT_EQ(rig.grid.cell(SiteGrid::Since, rowOf(kYork)), yorkSince);
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, rowOf(kBath)), "");
    EXPECT_EQ(rig.log.lines, logBefore);
    EXPECT_EQ(rig.panels.texts[2], "sites.dat");
    EXPECT_EQ(rig.panels.toolTips[2], "4 lines, 3 sites; skipped: line 3 (no tab)");
    // The set of sites changed, so the cycle starts over from row 0.
    EXPECT_EQ(rig.state.currentRow, 0);
    EXPECT_TRUE(rig.oneChain());

    // A pass over the new list: only Bath is news, and York's outage is not counted again.
    const int idles = rig.idles();
    // runVisits takes a running total, so the three new visits are added to the count so far.
    ASSERT_TRUE(rig.runVisits(idles + 3));
    ASSERT_EQ(rig.log.lines.size(), logBefore.size() + 1);
    EXPECT_EQ(rig.log.lines.back().rfind("Up\t10.0.0.4\t", 0), 0u) << rig.log.lines.back();
    history.store().flush();
    rig.loop.advance(200);
    const SiteFigures york = *figuresOf(kYork);
    // York fails again in this pass, but its DOWN status was carried over, so it is still the same
    // outage.
    EXPECT_EQ(york.outages, 1);
    EXPECT_EQ(york.lossPercent, 100.0);
    EXPECT_EQ(york.lastFailure, yorkBefore.lastFailure);
    EXPECT_FALSE(figuresOf(kHull).has_value());
    const std::vector<SiteFigures> rows = history.statistics();
    ASSERT_EQ(rows.size(), 3u);
    // The file lists York, Bath, Leeds; the grid sorts by location, which puts Bath first.
    EXPECT_EQ(rows[0].site, kBath) << "rows follow the new list's order";
    EXPECT_EQ(rows[0].status, SiteStatus::Up);
}

TEST_F(FollowerFixture, ASaveThatChangesNoSiteLeavesTheVisitsWhereTheyWere) {
    monitorFirstList();
    // One siteTimer interval moves the cycle on to a site, so a restart would show as a return to
    // row 0.
    rig.loop.advance(3000);  // the next pass is under way
    const int row = rig.state.currentRow;
    ASSERT_GT(row, 0);
    dir.write("sites.dat", "; north\n" + datLine(kLeeds) + datLine(kYork) + datLine(kHull));
    watcher.change(path);
    // Long enough for the quiet period but too short for the next siteTimer tick, so the row
    // cannot move on by itself.
    rig.loop.advance(1000);
    EXPECT_EQ(rig.panels.toolTips[2], "4 lines, 3 sites");
    EXPECT_EQ(rig.state.currentRow, row) << "the cycle was not restarted";
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, rowOf(kYork)), "DOWN");
    EXPECT_TRUE(rig.oneChain());
}

TEST_F(FollowerFixture, AFileGoneForAMomentKeepsTheListUntilItIsWrittenAgain) {
    monitorFirstList();
    ASSERT_EQ(std::remove(path.c_str()), 0);
    watcher.change(path);
    rig.loop.advance(1000);
    // A failed reload keeps the three sites and says so in the tool tip, without a message box.
    EXPECT_EQ(rig.grid.rowCount(), 4) << "the sites read before are still monitored";
    EXPECT_NE(rig.panels.toolTips[2].find("sites.dat: "), std::string::npos) << rig.panels.toolTips[2];
    EXPECT_NE(rig.panels.toolTips[2].find("still monitored"), std::string::npos);
    EXPECT_TRUE(listMessages().empty());

    dir.write("sites.dat", datLine(kBath));
    watcher.change(path);
    rig.loop.advance(1000);
    ASSERT_EQ(rig.grid.rowCount(), 2);
    EXPECT_EQ(rowOf(kBath), 1);
    EXPECT_EQ(rig.panels.toolTips[2], "1 line, 1 site");
}

TEST_F(FollowerFixture, AnotherListChosenDropsTheChangePendingForTheOldOne) {
    monitorFirstList();
    dir.write("sites.dat", datLine(kBath));
    watcher.change(path);
    // Half the quiet period has passed, so the read of the old file is still pending when the list
    // is switched.
    rig.loop.advance(500);

    dir.write("other.dat", datLine(kHull));
    rig.state.dataFilePath = dir.file("other.dat");
    LoadSiteList(rig.state.dataFilePath, rig.grid, rig.panels);
    EXPECT_EQ(follower.follow(), "");
    rig.loop.advance(2000);
    EXPECT_EQ(rowOf(kHull), 1) << "the old file's change is not read into the new list";
    EXPECT_EQ(rowOf(kBath), -1);
    // The old watch has ended and only the one on other.dat remains.
    EXPECT_EQ(watcher.alive(), 1);
    watcher.change(path);
    rig.loop.advance(2000);
    EXPECT_EQ(rowOf(kBath), -1) << "the old file is no longer followed";

    // Following the same file again keeps its one watch.
    EXPECT_EQ(follower.follow(), "");
    // watches also holds ended ones: one for each of the two files, and none added by the repeated
    // follow().
    EXPECT_EQ(watcher.watches.size(), 2u);
}

TEST_F(FollowerFixture, AStoppedCycleStaysStoppedAcrossAReload) {
    monitorFirstList();
    rig.cycle.stop();  // as a Setup value that was refused leaves it
    dir.write("sites.dat", datLine(kBath));
    watcher.change(path);
    rig.loop.advance(1000);
    EXPECT_EQ(rowOf(kBath), 1);
    EXPECT_FALSE(rig.siteTimer().enabled());
    EXPECT_FALSE(rig.packetTimer().enabled());
    // A visit needs 3000 ms plus 1000 ms before its probe goes out, so ten seconds would have
    // shown a cycle that had restarted.
    rig.loop.advance(10'000);
    EXPECT_EQ(rig.echo.sentTo(kBath.address), 0);
}

TEST_F(FollowerFixture, ASavedListWithoutASiteIsSaidOnceAndAWatchThatFailsIsSaid) {
    monitorFirstList();
    // Both saves fail in the same way; the second must not bring up the message again.
    for (int save = 0; save < 2; ++save) {
        dir.write("sites.dat", "10.0.0.9 no tab\n");
        watcher.change(path);
        rig.loop.advance(1000);
    }
    EXPECT_EQ(rig.grid.cell(SiteGrid::Location, 1), "loopback");
    ASSERT_EQ(listMessages().size(), 1u);
    EXPECT_NE(listMessages()[0].find("No site could be read from " + path), std::string::npos);

    watcher.refusal = path + ": changes cannot be followed (No space left on device)";
    // A different path is needed here, because following the same file keeps the existing watch
    // and would not meet the refusal.
    rig.state.dataFilePath = dir.file("other.dat");
    EXPECT_EQ(follower.follow(), watcher.refusal);
}

}  // namespace
}  // namespace quorlan
