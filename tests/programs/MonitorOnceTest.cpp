#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/programs/MonitorFixture.h"
#include "tests/support/ProgramRun.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;

const std::string Lossy = "127.0.9.4";

// Each host's last status as the log lines on standard output leave it.
std::map<std::string, std::string> lastStatusOf(const std::string& out) {
    std::map<std::string, std::string> last;
    for (const std::string& line : linesOf(out)) {
        const auto tab = line.find('\t');
        const auto next = line.find('\t', tab + 1);
        if (tab != std::string::npos && next != std::string::npos) last[line.substr(tab + 1, next - tab - 1)] = line.substr(0, tab);
    }
    return last;
}

std::string withRules(const std::string& ini, int downAfter, int upAfter, int siteDelayMs = 0) {
    std::string text = ini;
    const std::string from = "Ping4=0\r\n";
    text.replace(text.find(from), from.size(),
                 "Ping4=" + std::to_string(siteDelayMs) + "\r\nDownAfter=" + std::to_string(downAfter) +
                     "\r\nUpAfter=" + std::to_string(upAfter) + "\r\n");
    return text;
}

// Whatever the rule, one run ends with every host Up or DOWN: the silent one DOWN even
// when one visit is below DownAfter, the lossy one decided one way or the other.
TEST_F(MonitorProgram, OnceDecidesEverySiteWhateverTheRule) {
    filter.lose(Lossy, 50);
    const struct {
        int downAfter, upAfter;
    } rules[] = {{1, 1}, {2, 1}, {2, 3}, {3, 2}};
    for (const auto& r : rules) {
        SCOPED_TRACE("DownAfter=" + std::to_string(r.downAfter) + " UpAfter=" + std::to_string(r.upAfter));
        dir.write("trov.ini", withRules(trovIni(dir.file("sites.dat")), r.downAfter, r.upAfter));
        const std::string history = dir.file("h" + std::to_string(r.downAfter) + std::to_string(r.upAfter) + ".sqlite");
        ProgramRun run({Monitor, "--once", "--history", history}, {dir.folder()});
        EXPECT_EQ(run.wait(), 1) << run.err();

        const auto last = lastStatusOf(run.out());
        int up = 0, down = 0;
        for (const Host& h : kHosts) {
            SCOPED_TRACE(h.address);
            ASSERT_TRUE(last.contains(h.address)) << "undecided:\n" << run.out();
            if (h.address == Silent) {
                EXPECT_EQ(last.at(h.address), "DOWN");
            } else if (h.address != Lossy) {
                EXPECT_EQ(last.at(h.address), "Up");
            }
            (last.at(h.address) == "Up" ? up : down) += 1;
        }
        // Only the lossy host can be degraded, and only while it is Up: then its line says so.
        const std::regex summary("(^|\n)5 sites: " + std::to_string(up) + " Up \\(([01]) degraded\\), " +
                                 std::to_string(down) + " DOWN in \\d+\\.\\d s\n$");
        std::smatch m;
        const std::string err = run.err();
        ASSERT_TRUE(std::regex_search(err, m, summary)) << err;
        if (m[2].str() == "1") {
            EXPECT_EQ(last.at(Lossy), "Up");
            EXPECT_NE(err.find("degraded " + Lossy + ": "), std::string::npos) << err;
        }
    }
}

// As cron runs it: the DOWN line alone, nothing on standard error for cron to mail besides.
TEST_F(MonitorProgram, OnceQuietPrintsTheDownLineAlone) {
    dir.write("trov.ini", withRules(trovIni(dir.file("sites.dat")), 2, 1));
    ProgramRun run({Monitor, "--once", "--quiet", "--history", dir.file("h.sqlite")}, {dir.folder()});
    EXPECT_EQ(run.wait(), 1) << run.err();
    EXPECT_EQ(linesWithoutClock(run.out()), std::vector<std::string>{"DOWN\t" + Silent + "\t<clock>\tCharlie silent"});
    EXPECT_EQ(withoutLoadReport(run.err()), "");
}

// Visits are spaced by the inter-site delay, but a single run does not wait it before its
// first visit nor after its last: one answering host is done long before 3 s.
TEST_F(MonitorProgram, OnceWaitsNoInterSiteDelayBeforeOrAfterItsVisits) {
    dir.write("one.dat", datOf({kHosts[0]}));
    dir.write("trov.ini", withRules(trovIni(dir.file("one.dat")), 1, 1, 3000));
    ProgramRun run({Monitor, "--once", "--history", dir.file("h.sqlite")}, {dir.folder()});
    EXPECT_EQ(run.wait(), 0) << run.err();
    std::smatch m;
    const std::string err = withoutLoadReport(run.err());
    ASSERT_TRUE(std::regex_search(err, m, std::regex("^1 sites: 1 Up \\(0 degraded\\), 0 DOWN in (\\d+\\.\\d) s\n$")))
        << err;
    EXPECT_LT(std::stod(m[1].str()), 3.0) << "an inter-site delay of 3 s was waited";
}

}  // namespace
}  // namespace quorlan::test
