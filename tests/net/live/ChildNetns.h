#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/net/live/EchoRun.h"

namespace quorlan::nettest {

// Thrown by a child body that cannot get what it needs; the test is then skipped.
struct Skip {
    std::string reason;
};

// What a child reports back: named values, one per line.
using Report = std::map<std::string, std::string>;

struct ChildRun {
    enum class Kind { Done, Skipped, Failed } kind = Kind::Failed;
    std::string why;  // skip reason or failure
    Report report;
};

// Runs `body` in a forked child inside a network namespace of its own, loopback up.
// The namespace dies with the child, so nothing is left behind. GoogleTest checks do not
// work in the child: it reports values and the parent checks them.
ChildRun inOwnNetns(const std::function<Report()>& body);
// The same inside the named namespace (ip netns add), with /etc/netns/<name>/resolv.conf
// and hosts over /etc's as `ip netns exec` puts them.
ChildRun inNamedNetns(const std::string& name, const std::function<Report()>& body);

// Runs a program (no shell) and waits; throws Skip when it is not installed and
// std::runtime_error when it fails.
void runOrSkip(const std::vector<std::string>& argv);
// Starts a program in the background with its output discarded; returns its pid.
int spawn(const std::vector<std::string>& argv);

// Lets every group open ICMP datagram sockets in this namespace.
void openPingGroupRange();
// Drops root for good: uid and gid of nobody, no supplementary groups.
void becomeNobody();

// In a test: skips it when the child skipped, fails it when the child failed.
#define ASSERT_CHILD_RAN(child)                                                   \
    do {                                                                          \
        if ((child).kind == ChildRun::Kind::Skipped) GTEST_SKIP() << (child).why; \
        ASSERT_EQ((child).kind, ChildRun::Kind::Done) << (child).why;             \
    } while (0)

std::string encode(const Observed& o);
Observed decode(const std::string& text);

}  // namespace quorlan::nettest
