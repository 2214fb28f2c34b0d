/*
 * Runs the monitor program once while its one site answers through three routers and once after
 * router 3 has begun to drop everything, and checks exit code, output and trace verdict. The two
 * runs are separate processes that share one folder, with its site list, settings and history
 * file.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/programs/MonitorFixture.h"
#include "tests/support/NetworkFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RouterChain.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

// quorlan-monitor behind a chain of three routers to its one site.
class MonitorThroughRouters : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a private network the test is skipped, not failed. The macro also returns from
        // SetUp, so no router is created outside that network.
        if (const auto why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
        if (const auto why = chain.create(3); !why.empty()) FAIL() << why;
        dir.write("sites.dat", chain.targetAddress() + "\tFar end\r\n");
        dir.write("trov.ini", trovIni(dir.file("sites.dat")));
    }

    ProgramRun once() { return ProgramRun({Monitor, "--once", "--history", dir.file("history.sqlite")}, {dir.folder()}); }

    RouterChain chain;
    TempDir dir;
};

TEST_F(MonitorThroughRouters, TheTargetAnswersThroughTheChainUntilRouterThreeDropsEverything) {
    {
        // The inner scope ends this run before the chain is changed.
        ProgramRun run = once();
        EXPECT_EQ(run.wait(), 0) << run.err();
        EXPECT_EQ(linesWithoutClock(run.out()), std::vector<std::string>{"Up\t10.77.3.2\t<clock>\tFar end"});
    }
    ASSERT_TRUE(chain.dropEverything(3));
    ProgramRun run = once();
    // One site DOWN makes the exit code 1, where the run above gave 0.
    EXPECT_EQ(run.wait(), 1) << run.err();
    EXPECT_EQ(linesWithoutClock(run.out()), std::vector<std::string>{"DOWN\t10.77.3.2\t<clock>\tFar end"});
    // --once waited for the DOWN's trace: its verdict names router 2, the last hop that answered.
    EXPECT_TRUE(std::regex_search(run.err(), std::regex("^trace 10\\.77\\.3\\.2: no answer beyond hop 2 \\(" +
                                                         std::regex_replace(RouterChain::routerAddress(2),
                                                                            std::regex("\\."), "\\.") +
                                                         "\\)\n1 sites: 0 Up, 1 DOWN in ")))
        << run.err();
}

}  // namespace
}  // namespace quorlan::test
