/*
 * Builds trees of network namespaces and checks them from the outside, by running ping in the
 * tree's monitor namespace and reading its text. The helpers turn that text into a yes or no, the
 * address of one hop, or a count of time exceeded answers, and the tests compare these with the
 * addresses the tree says it uses. Faults and rate limits are then set on single routers and taken
 * back on the same tree, so the order of steps within a test matters. Building needs root, and
 * without it the tests are skipped.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>

#include "tests/support/NamedNamespaces.h"
#include "tests/support/NamespaceTree.h"

namespace quorlan::test {
namespace {

// What ping (iputils) prints, run from the tree's monitor namespace.
std::string pingFromMon(const NamespaceTree& tree, const std::string& options,
                        const std::string& address) {
    const std::string command =
        "ip netns exec '" + tree.mon() + "' ping -n " + options + " " + address + " 2>&1";
    // If popen fails this stays empty, which the callers read as no answer at all.
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    return out;
}

bool answers(const NamespaceTree& tree, const std::string& address) {
    // The space before the 0 matters: "100% packet loss" also contains "0% packet loss".
    return pingFromMon(tree, "-c 1 -W 1", address).find(" 0% packet loss") != std::string::npos;
}

// The address that answered time exceeded for an echo of hop limit `ttl`, or "".
std::string hopAt(const NamespaceTree& tree, int ttl, const std::string& address) {
    std::smatch m;
    // Kept in a named string because the match results point into it until m[1] is copied out.
    const std::string out = pingFromMon(tree, "-c 1 -W 1 -t " + std::to_string(ttl), address);
    return std::regex_search(out, m, std::regex("From ([0-9a-f:.]+) icmp_seq=1 Time")) ? m[1].str()
                                                                                        : "";
}

// Time exceeded answers to 20 echoes of hop limit 2, 10 ms apart.
int timeExceededOf20(const NamespaceTree& tree, const std::string& address) {
    const std::string out = pingFromMon(tree, "-c 20 -i 0.01 -W 1 -t 2", address);
    int n = 0;
    // The search is case-sensitive, so the lower-case "time=" of an ordinary reply is not counted.
    for (auto at = out.find("Time"); at != std::string::npos; at = out.find("Time", at + 1)) ++n;
    return n;
}

class NamespaceTreeTest : public ::testing::Test {
  protected:
    void build(const NamespaceTree::Shape& shape) {
        // create() gives an empty string on success and otherwise the reason. Only the lack of
        // root skips the test; another reason fails it.
        const std::string why = tree.create(shape);
        if (why == "a tree of network namespaces needs root") GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
    }
    NamespaceTree tree;
};

TEST_F(NamespaceTreeTest, EverySiteAnswersAndEachRouterFromItsSideFacingTheMonitor) {
    build({.branches = 2, .sitesPerBranch = 260, .ipv6 = true});
    // The skip and assert macros in build() return from build() alone, so each test has to stop
    // itself here.
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_NE(tree.mon().find(std::to_string(::getpid())), std::string::npos) << tree.mon();
    struct Family {
        const char* name;
        std::vector<std::string> (NamespaceTree::*sites)(int) const;
        std::string core;
        std::string (*branch)(int);
    };
    // The same checks run for both families through pointers: the site lists belong to this tree,
    // while the branch addresses come from static functions.
    for (const Family& f : {Family{"IPv4", &NamespaceTree::sitesBehind, NamespaceTree::coreAddress(),
                                   &NamespaceTree::branchAddress},
                            Family{"IPv6", &NamespaceTree::sitesBehind6,
                                   NamespaceTree::coreAddress6(), &NamespaceTree::branchAddress6}}) {
        SCOPED_TRACE(f.name);
        for (int k = 1; k <= 2; ++k) {
            const auto sites = (tree.*f.sites)(k);
            // Must stop the test on a mismatch, since the indexes 7 and 250 below rely on this
            // size.
            ASSERT_EQ(sites.size(), 260u);
            // The first, one past the first 250 (the next third octet) and the last.
            for (const auto& site : {sites[0], sites[250], sites.back()})
                EXPECT_TRUE(answers(tree, site)) << site;
            // A hop limit of 1 runs out at the core and 2 at the branch, so each router must show
            // the address facing the monitor.
            EXPECT_EQ(hopAt(tree, 1, sites[7]), f.core);
            EXPECT_EQ(hopAt(tree, 2, sites[7]), f.branch(k));
        }
    }
    // Site indexes start at 0 and host numbers at 1. With 250 sites to a third octet, index 250
    // becomes 1.1; in IPv6 index 255 becomes host 256, written 100 in hex.
    EXPECT_EQ(NamespaceTree::siteAddress(3, 250), "10.103.1.1");
    EXPECT_EQ(NamespaceTree::siteAddress6(3, 255), "fd00:80:3::100");
}

TEST_F(NamespaceTreeTest, DroppingAtOneRouterCutsOffOnlyTheSitesBehindIt) {
    build({.branches = 2, .sitesPerBranch = 2});
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string behind1 = NamespaceTree::siteAddress(1, 1);
    const std::string behind2 = NamespaceTree::siteAddress(2, 1);
    ASSERT_TRUE(tree.dropAll(tree.branch(1)));
    EXPECT_FALSE(answers(tree, behind1));
    // An empty hop shows that the router's own errors are silenced too, not just the traffic it
    // forwards.
    EXPECT_EQ(hopAt(tree, 2, behind1), "") << "the router still answers time exceeded";
    EXPECT_TRUE(answers(tree, behind2));
    tree.letThrough(tree.branch(1));
    EXPECT_TRUE(answers(tree, behind1));
}

TEST_F(NamespaceTreeTest, RoutersLimitTheirIcmpErrorsOnlyWhenAsked) {
    build({.branches = 2, .sitesPerBranch = 1});
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string site = NamespaceTree::siteAddress(1, 0);
    // The baseline: with no limit, every echo must draw its error, or the lower count below would
    // prove nothing.
    EXPECT_EQ(timeExceededOf20(tree, site), 20);
    ASSERT_TRUE(tree.keepKernelRateLimit(tree.branch(1)));
    // A burst of about six, then one a second.
    const int limited = timeExceededOf20(tree, site);
    // At least one answer shows the router is limited rather than cut off. The 20 echoes leave
    // within about 0.2 s, so the rate of one a second adds little to the burst.
    EXPECT_GE(limited, 1);
    EXPECT_LE(limited, 8);
    ASSERT_TRUE(tree.setIcmpRateLimit(tree.branch(1), 0));
    EXPECT_EQ(timeExceededOf20(tree, site), 20);
}

// Uses a tree of its own instead of the fixture's, so that the inner scope can destroy it and the
// test can look at what remains.
TEST(NamespaceTreeShape, KernelRateLimitsForEveryRouterAndNothingLeftAfterwards) {
    std::string prefix;
    {
        NamespaceTree tree;
        const std::string why = tree.create({.branches = 1, .sitesPerBranch = 1, .kernelRateLimits = true});
        if (why == "a tree of network namespaces needs root") GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
        // Cutting "mon" off the name leaves the prefix by which this tree's namespaces are found,
        // also after the tree is gone.
        prefix = tree.mon().substr(0, tree.mon().size() - std::string("mon").size());
        ASSERT_TRUE(tree.writeMonFile("hosts", "10.101.0.1 site.tree.test\n"));
        EXPECT_LE(timeExceededOf20(tree, NamespaceTree::siteAddress(1, 0)), 8);
        EXPECT_EQ(namespacesStartingWith(prefix).size(), 4u);
    }
    EXPECT_TRUE(namespacesStartingWith(prefix).empty());
    // The hosts file written above must be gone along with its directory.
    EXPECT_FALSE(::access(("/etc/netns/" + prefix + "mon").c_str(), F_OK) == 0);
}

}  // namespace
}  // namespace quorlan::test
