/*
 * Checks which address the network services report as the host's own when interfaces and routes
 * differ. Each case builds its interfaces in a fresh namespace, asks there, and sends the answer
 * back as text.
 */
#include <gtest/gtest.h>

#include "net/PosixNetworkServices.h"
#include "platform/Inet.h"
#include "tests/net/live/ChildNetns.h"
#include "tests/support/FakeNetworkServices.h"

namespace quorlan::nettest {
namespace {

// Two veth pairs in a namespace of the test's own, an address on one end of each: the
// first made gets the lower index, so a plain "first address" would pick it.
void twoInterfaces() {
    for (const char* name : {"first", "routed"}) {
        const std::string end = name;
        runOrSkip({"ip", "link", "add", end + "0", "type", "veth", "peer", "name", end + "1"});
        runOrSkip({"ip", "link", "set", end + "0", "up"});
        runOrSkip({"ip", "link", "set", end + "1", "up"});
    }
    runOrSkip({"ip", "addr", "add", "10.5.0.1/24", "dev", "first0"});
    runOrSkip({"ip", "addr", "add", "10.77.0.1/24", "dev", "routed0"});
}

// Runs inside the child, after the set-up. A missing address becomes the text "none", which the
// loopback case expects.
Report hostAddress() {
    test::StubEchoService echo;
    PosixNetworkServices net(echo);
    const auto address = net.interfaceAddress();
    return {{"address", address ? FormatDottedAddress(*address) : "none"}};
}

TEST(HostAddressInNamespace, IsTheAddressOfTheInterfaceHoldingTheDefaultRoute) {
    const struct {
        const char* name;
        std::function<void()> setUp;
        const char* expected;
    } cases[] = {
        {"default route on the second interface",
         [] {
             twoInterfaces();
             runOrSkip({"ip", "route", "add", "default", "via", "10.77.0.254", "dev", "routed0"});
         },
         "10.77.0.1"},
        {"no default route: the first address that is not loopback", twoInterfaces, "10.5.0.1"},
        {"loopback alone", [] {}, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A namespace for each case keeps one case's links and routes out of the next.
        const ChildRun child = inOwnNetns([&] {
            c.setUp();
            return hostAddress();
        });
        if (child.kind == ChildRun::Kind::Skipped) GTEST_SKIP() << child.why;
        ASSERT_EQ(child.kind, ChildRun::Kind::Done) << child.why;
        EXPECT_EQ(child.report.at("address"), c.expected);
    }
}

}  // namespace
}  // namespace quorlan::nettest
