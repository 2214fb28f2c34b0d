/*
 * Lets quorlan-monitor watch a tree of 206 addresses until a usual path is stored for each, then
 * checks that the parents worked out from those paths match the tree. Data goes from the monitor
 * through its SQLite history to this test, which reads it with HistoryDatabase and hands the paths
 * to explainSite. The monitor must be stopped before the final read, and the program's own explain
 * command is then run on the same history.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "history/HistoryDatabase.h"
#include "settings/ConfigurationRead.h"
#include "tests/programs/MonitorFixture.h"
#include "tests/support/NamespaceTree.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

constexpr int Branches = 5;
constexpr int SitesPerBranch = 40;

// quorlan-monitor in the tree's monitor namespace: the core router, 5 branch routers (each
// listed by the address it answers time exceeded from) and 40 sites behind each, with no
// rules file.
class MonitorInATree : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = tree.create({.branches = Branches, .sitesPerBranch = SitesPerBranch});
        if (why == "a tree of network namespaces needs root") GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
        // The site names written here come back in the explain lines, so the expected texts in the
        // test below must match them word for word.
        std::string dat = NamespaceTree::coreAddress() + "\tCore router\r\n";
        for (int k = 1; k <= Branches; ++k) {
            dat += NamespaceTree::branchAddress(k) + "\tBranch router " + std::to_string(k) + "\r\n";
            for (const std::string& site : tree.sitesBehind(k)) dat += site + "\tBehind " + std::to_string(k) + "\r\n";
        }
        dir.write("sites.dat", dat);
        dir.write("trov.ini", "[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=20\r\nPing4=0\r\nSitesAtOnce=64\r\n[DatFile]\r\n"
                              "DatFile=" + dir.file("sites.dat") + "\r\n");
    }

    // A history that cannot be opened counts as no paths, so the polling loop can start before the
    // monitor has created the file.
    std::size_t usualPathsKept() const {
        HistoryDatabase db;
        if (!db.openForReading(dir.file("history.sqlite")).ok()) return 0;
        return db.usualPaths().size();
    }

    NamespaceTree tree;
    TempDir dir;
};

TEST_F(MonitorInATree, LearnsTheBranchRoutersAsParentsOfTheSitesBehindThemWithNoConfiguration) {
    // 1 core + 5 * (1 branch router + 40 sites) = 206 lines in sites.dat.
    const std::size_t listed = 1 + Branches * (1 + SitesPerBranch);
    {
        ProgramRun run({"ip", "netns", "exec", tree.mon(), Monitor, "--history", dir.file("history.sqlite")},
                       {dir.folder()});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(100);
        // Ends as soon as all paths are stored; after 100 seconds it gives up, and the size check
        // further down reports the shortfall.
        while (usualPathsKept() < listed && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(), 0) << run.err();
    }
    HistoryDatabase db;
    ASSERT_TRUE(db.openForReading(dir.file("history.sqlite")).ok());
    const std::vector<StoredUsualPath> paths = db.usualPaths();
    EXPECT_EQ(paths.size(), listed) << "every site's usual path is kept";

    // The parents as the monitor works them out, read as explain reads them.
    const ConfigurationRead read = readConfiguration(dir.file("trov.ini"));
    // Counts sites, not failures, because a few may have learned another parent.
    int right = 0;
    for (int k = 1; k <= Branches; ++k)
        for (const std::string& site : tree.sitesBehind(k)) {
            const CheckReport report = explainSite(read, site, paths);
            const std::string expected = "parent " + NamespaceTree::branchAddress(k) + " (Branch router " +
                                         std::to_string(k) + "), learned from the path at ";
            // rfind with position 0 is a prefix test: what follows "at " changes with each run and
            // is not compared.
            for (const std::string& line : report.lines) right += line.rfind(expected, 0) == 0 ? 1 : 0;
        }
    // Multiplying before dividing keeps the integer arithmetic exact: 5 * 40 * 95 / 100 = 190 of
    // 200 sites.
    EXPECT_GE(right, Branches * SitesPerBranch * 95 / 100) << right << " of " << Branches * SitesPerBranch;

    // And the program's own explain says it for a branch router: the core is its parent.
    ProgramRun explain({Monitor, "explain", NamespaceTree::branchAddress(3), "--history", dir.file("history.sqlite")},
                       {dir.folder()});
    EXPECT_EQ(explain.wait(), 0) << explain.err();
    EXPECT_NE(explain.out().find("parent " + NamespaceTree::coreAddress() + " (Core router), learned from the path at "),
              std::string::npos)
        << explain.out();
}

}  // namespace
}  // namespace quorlan::test
