#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/MonitorFixture.h"
#include "tests/support/NamespaceTree.h"
#include "tests/support/NulFields.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;

constexpr int kBranches = 5;
constexpr int kSites = 40;
constexpr int kDropped = 3;

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The tree: the monitor, a core router, five branch routers and forty sites behind
// each; quorlan-monitor runs in the monitor's namespace with a command that records every run.
class MonitorBehindTree : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = tree.create({.branches = kBranches, .sitesPerBranch = kSites});
        if (why == "a tree of network namespaces needs root") GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
        std::filesystem::create_directory(dir.file("runs"));
        dir.write("record.sh", "#!/bin/sh\nout='" + dir.file("runs") +
                                   "'/run.$$\nprintf '%s\\0' \"$QUORLAN_STATUS\" \"$QUORLAN_ADDRESS\" "
                                   "\"$QUORLAN_BEHIND\" \"$QUORLAN_BEHIND_SITES\" > \"$out.part\"\nmv \"$out.part\" \"$out\"\n");
        ::chmod(dir.file("record.sh").c_str(), 0755);
        // A pass of 206 sites in about a second: the dropped branch's 41 decided together;
        // the usual paths at half the echo rate, learned within seconds.
        dir.write("trov.ini", "[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=20\r\nPing4=0\r\nSitesAtOnce=256\r\n"
                              "EchoesPerSecond=2000\r\n[Paths]\r\nShare=50\r\n[DatFile]\r\nDatFile=" +
                                  dir.file("sites.dat") + "\r\n[Alerts]\r\nCommand=" + dir.file("record.sh") + "\r\n");
    }

    // Every router listed but `unlisted`, and the sites of `only` (0: of every branch).
    void listSites(int unlisted = 0, int only = 0) {
        std::string sites = NamespaceTree::coreAddress() + "\tCore router\r\n";
        for (int k = 1; k <= kBranches; ++k) {
            if (only && k != only) continue;
            if (k != unlisted) sites += NamespaceTree::branchAddress(k) + "\tBranch router " + std::to_string(k) + "\r\n";
            for (const std::string& site : tree.sitesBehind(k))
                sites += site + "\tSite " + std::to_string(k) + " " + site + "\r\n";
        }
        dir.write("sites.dat", sites);
    }

    // Each branch router the parent of its sites, and the core of the branch routers, named in
    // a rules file: learning two hundred paths at one probe a second per router takes minutes.
    void nameParents() {
        std::string rules = "groups:\n  - name: Branch routers\n    match: 10.78.0.0/16\n    parent: " +
                            NamespaceTree::coreAddress() + "\n";
        for (int k = 1; k <= kBranches; ++k)
            rules += "  - name: Branch " + std::to_string(k) + "\n    match: 10." + std::to_string(100 + k) +
                     ".0.0/16\n    parent: " + NamespaceTree::branchAddress(k) + "\n";
        dir.write("quorlan-rules.yaml", rules);
    }

    std::unique_ptr<ProgramRun> start() {
        return std::make_unique<ProgramRun>(
            std::vector<std::string>{"ip", "netns", "exec", tree.mon(), Monitor, "--metrics", "127.0.0.1:9101",
                                     "--history", dir.file("history.sqlite")},
            ProgramRun::Options{dir.folder()});
    }

    // Sites whose learned parent, as quorlan_site_info says, is `parent`.
    int childrenOf(const std::string& parent) const { return countOf(metrics(), "parent=\"" + parent + "\""); }
    bool learned(ProgramRun& monitor, const std::function<bool()>& done) const {
        for (auto end = std::chrono::steady_clock::now() + 75s; std::chrono::steady_clock::now() < end;) {
            if (done()) return true;
            monitor.waitForOutput([](const std::string&) { return false; }, 500ms);
        }
        return done();
    }

    // Every run of the command so far: status, address, QUORLAN_BEHIND, QUORLAN_BEHIND_SITES.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("runs")))
            if (e.path().filename().string().find(".part") == std::string::npos)
                out.push_back(nulFields(dir.read("runs/" + e.path().filename().string())));
        return out;
    }

    std::string metrics() const {
        ProgramRun curl({"ip", "netns", "exec", tree.mon(), "curl", "-s", "http://127.0.0.1:9101/metrics"}, {});
        curl.wait(10s);
        return curl.out();
    }

    NamespaceTree tree;
    TempDir dir;
};

// Every router listed and named as its sites' parent. Branch router 3 drops everything: its
// forty sites are DOWN behind it, and only the router
// is told: one command run with QUORLAN_BEHIND=40 and their addresses, one stderr line that
// names it with "40 sites behind it", no trace of theirs; the metrics mark the forty, the
// history holds 41 DOWNs of which 40 are behind. Let through again: one Up for the router.
TEST_F(MonitorBehindTree, ABranchRouterThatFailsIsToldOnceForTheFortySitesBehindIt) {
    const std::string router = NamespaceTree::branchAddress(kDropped);
    listSites();
    nameParents();
    const auto run = start();
    ProgramRun& monitor = *run;
    const int listed = 1 + kBranches * (kSites + 1);
    ASSERT_TRUE(monitor.waitForOutput([&](const std::string& out) { return countOf(out, "Up\t") >= listed; }, 30s))
        << monitor.err();
    ASSERT_TRUE(tree.dropAll(tree.branch(kDropped)));
    ASSERT_TRUE(monitor.waitForOutput([](const std::string& out) { return countOf(out, "DOWN\t") >= kSites + 1; }, 30s))
        << monitor.out();
    // The router's command and trace, and its line; the program goes on meanwhile.
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        for (auto end = std::chrono::steady_clock::now() + 30s; !done() && std::chrono::steady_clock::now() < end;)
            monitor.waitForOutput([](const std::string&) { return false; }, 200ms);
    };
    const std::string toldLine = "behind " + router + ": Branch router 3 is DOWN and 40 sites behind it";
    pumpUntil([&] { return runs().size() >= 2 && monitor.err().find("trace " + router) != std::string::npos; });
    std::this_thread::sleep_for(1s);  // anything more would come now

    std::vector<std::vector<std::string>> down;
    for (const auto& r : runs())
        if (r.size() == 4 && r[0] != "Up") down.push_back(r);
    ASSERT_EQ(down.size(), 2u) << "the router's DOWN and its trace, nothing of the forty\n" << monitor.err();
    std::map<std::string, std::vector<std::string>> byStatus;
    for (const auto& r : down) byStatus[r[0]] = r;
    ASSERT_TRUE(byStatus.contains("DOWN"));
    EXPECT_EQ(byStatus["DOWN"][1], router);
    EXPECT_EQ(byStatus["DOWN"][2], "40");
    // In the list's order, which is by location; compared as sets.
    std::vector<std::string> told = linesOf(byStatus["DOWN"][3]), behind = tree.sitesBehind(kDropped);
    std::sort(told.begin(), told.end());
    std::sort(behind.begin(), behind.end());
    EXPECT_EQ(told, behind);
    EXPECT_EQ(byStatus["TRACE"][1], router);
    EXPECT_GE(countOf(monitor.err(), toldLine), 1) << monitor.err();
    EXPECT_EQ(countOf(monitor.err(), "trace 10.103."), 0) << "no trace of the forty's own";
    EXPECT_EQ(countOf(metrics(), "quorlan_site_behind{address=\"10.103."), kSites);

    tree.letThrough(tree.branch(kDropped));
    ASSERT_TRUE(monitor.waitForOutput([&](const std::string& out) { return countOf(out, "Up\t") >= listed + kSites + 1; },
                                      60s))
        << monitor.out();
    pumpUntil([&] { return monitor.err().find("are Up") != std::string::npos; });
    std::this_thread::sleep_for(1s);
    int ups = 0;
    for (const auto& r : runs())
        if (r.size() == 4 && r[0] == "Up") {
            ++ups;
            EXPECT_EQ(r[1], router);
        }
    EXPECT_EQ(ups, 1);
    EXPECT_GE(countOf(monitor.err(), "Branch router 3 is Up and 40 sites behind it are Up"), 1) << monitor.err();
    EXPECT_EQ(countOf(metrics(), "quorlan_site_behind{"), 0);
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(30s), 0) << monitor.err();

    ProgramRun exported({Monitor, "export", "--outages", "--format", "json", "--history", dir.file("history.sqlite")},
                        {dir.folder()});
    EXPECT_EQ(exported.wait(30s), 0) << exported.err();
    EXPECT_EQ(countOf(exported.out(), "\"down_at\""), kSites + 1) << exported.out();
    EXPECT_EQ(countOf(exported.out(), "\"behind\":\"" + router + "\""), kSites) << exported.out();
}

// Branch router 3 is not listed: its forty sites' nearest listed hop on their learned usual
// paths is the core, which still answers. They are told on their own, and their traces, stopping after the core, are one
// root cause: "40 sites DOWN beyond <the core>, the last hop that answers (their paths went
// on to branch router 3)". The history says it of each outage.
TEST_F(MonitorBehindTree, FortySitesBehindAnUnlistedRouterAreOneRootCause) {
    // The core and branch 3's forty sites: their paths are learned in under a minute.
    listSites(kDropped, kDropped);
    const auto run = start();
    ProgramRun& monitor = *run;
    ASSERT_TRUE(monitor.waitForOutput([&](const std::string& out) { return countOf(out, "Up\t") >= 1 + kSites; }, 30s))
        << monitor.err();
    ASSERT_TRUE(learned(monitor, [&] { return childrenOf(NamespaceTree::coreAddress()) == kSites; })) << metrics();
    ASSERT_TRUE(tree.dropAll(tree.branch(kDropped)));
    const std::string told = "root cause: 40 sites DOWN beyond " + NamespaceTree::coreAddress() +
                             ", the last hop that answers (their paths went on to " +
                             NamespaceTree::branchAddress(kDropped) + ")";
    ASSERT_TRUE(learned(monitor, [&] { return monitor.err().find(told) != std::string::npos; })) << monitor.err();
    EXPECT_EQ(countOf(monitor.err(), "root cause: 3 sites DOWN beyond"), 1) << "first told once three had gathered";
    EXPECT_EQ(countOf(monitor.err(), "behind "), 0) << "no parent speaks for them";
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(30s), 0) << monitor.err();

    ProgramRun exported({Monitor, "export", "--outages", "--format", "json", "--history", dir.file("history.sqlite")},
                        {dir.folder()});
    EXPECT_EQ(exported.wait(30s), 0) << exported.err();
    EXPECT_EQ(countOf(exported.out(), "\"cause\":\"root cause beyond " + NamespaceTree::coreAddress() + "\""), kSites)
        << exported.out();
}

}  // namespace
}  // namespace quorlan::test
