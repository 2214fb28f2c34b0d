#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "tests/programs/MonitorFixture.h"
#include "tests/support/NamespaceTree.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

// 40 sites behind one branch router fail at once; the core and the branch router limit
// their time exceeded messages as the kernel does by default (a burst of about six to one
// source, then about one a second), so 40 traces at once would see them fall silent.
TEST(MonitorTraceStorm, EveryTraceOfFortySitesFailingAtOnceNamesTheLastHopThatAnswers) {
    NamespaceTree tree;
    const std::string why = tree.create({.branches = 1, .sitesPerBranch = 40, .kernelRateLimits = true});
    if (why == "a tree of network namespaces needs root") GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    TempDir dir;
    std::string sites;
    for (const auto& site : tree.sitesBehind(1)) sites += site + "\tBehind branch 1\r\n";
    dir.write("sites.dat", sites);
    dir.write("trov.ini", trovIni(dir.file("sites.dat")));
    // The sites' own namespace goes silent: the branch router still forwards and answers.
    ASSERT_TRUE(tree.dropAll(tree.target(1)));
    ProgramRun run({"ip", "netns", "exec", tree.mon(), Monitor, "--once", "--history", dir.file("history.sqlite")},
                   {dir.folder()});
    EXPECT_EQ(run.wait(), 1) << run.err();
    // --once waits for the DOWN traces: "trace <site>: <verdict>", one a site.
    std::map<std::string, std::string> verdicts;
    static const std::regex line(R"(^trace ([0-9.]+): (.*)$)");
    for (const std::string& l : linesOf(run.err())) {
        std::smatch m;
        if (std::regex_match(l, m, line)) verdicts[m[1].str()] = m[2].str();
    }
    ASSERT_EQ(verdicts.size(), 40u) << run.err();
    const std::string expected = "no answer beyond hop 2 (" + NamespaceTree::branchAddress(1) + ")";
    for (const auto& [site, verdict] : verdicts) EXPECT_EQ(verdict, expected) << site;
}

}  // namespace
}  // namespace quorlan::test
