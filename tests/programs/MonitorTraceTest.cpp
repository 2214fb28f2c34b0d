/*
 * Runs quorlan-monitor once against a target behind three routers, first with the chain whole and
 * then with router 3 dropping packets, and checks the exit status, the printed site line and the
 * trace verdict. The fixture builds the chain before it writes the site list, because the list
 * holds the chain's target address. Both runs share one folder and one history file.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/programs/MonitorFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/NamespaceChain.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

// quorlan-monitor in the chain's monitor namespace, three routers from its one site.
class MonitorThroughRouters : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = chain.create(3);
        // Only this exact text skips the test; any other non-empty answer from create is a
        // failure.
        if (why == "a chain of network namespaces needs root") GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
        dir.write("sites.dat", chain.target() + "\tFar end\r\n");
        dir.write("trov.ini", trovIni(dir.file("sites.dat")));
    }

    ProgramRun once() {
        return ProgramRun({"ip", "netns", "exec", chain.mon(), Monitor, "--once", "--history", dir.file("history.sqlite")},
                          {dir.folder()});
    }

    NamespaceChain chain;
    TempDir dir;
};

std::string escaped(const std::string& address) { return std::regex_replace(address, std::regex("\\."), "\\."); }

TEST_F(MonitorThroughRouters, TheTargetAnswersThroughTheChainUntilRouterThreeDropsEverything) {
    {
        ProgramRun run = once();
        EXPECT_EQ(run.wait(), 0) << run.err();
        EXPECT_EQ(linesWithoutClock(run.out()), std::vector<std::string>{"Up\t" + chain.target() + "\t<clock>\tFar end"});
    }
    ASSERT_TRUE(NamespaceChain::addRule(chain.router(3), "prerouting", "drop"));
    ProgramRun run = once();
    // The exit status tells the outcomes apart: 0 with the site Up, 1 with it DOWN.
    EXPECT_EQ(run.wait(), 1) << run.err();
    EXPECT_EQ(linesWithoutClock(run.out()), std::vector<std::string>{"DOWN\t" + chain.target() + "\t<clock>\tFar end"});
    // --once waited for the DOWN's trace: its verdict names router 2, the last hop that answered.
    EXPECT_TRUE(std::regex_search(withoutLoadReport(run.err()), std::regex("^trace " + escaped(chain.target()) + ": no answer beyond hop 2 \\(" +
                                                         escaped(NamespaceChain::routerAddress(2)) +
                                                         "\\)\n1 sites: 0 Up \\(0 degraded\\), 1 DOWN in ")))
        << run.err();
}

}  // namespace
}  // namespace quorlan::test
