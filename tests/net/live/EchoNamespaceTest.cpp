/*
 * Runs echo exchanges in forked children with network namespaces of their own, where firewall
 * rules and routes produce losses, rejections and send failures. The fixture prepares the
 * namespace as root, changes user if the case asks for it, and only then builds the loop and
 * service for the test's body. The body returns its observations as strings in a Report, which the
 * parent decodes and checks. The parameterised tests run once per socket kind, and a final test
 * covers a user who gets no socket.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/net/live/ChildNetns.h"
#include "tests/net/live/ExpectReply.h"

namespace quorlan::nettest {
namespace {

// Each test runs in a namespace of its own (created and torn down by a forked child), as
// root on a raw socket or as nobody on a datagram socket.
struct Who {
    // Ends up in the generated test name, so it may hold only letters, digits and underscores.
    const char* name;
    bool nobody;
    // The method the service must have picked; run throws on another, so a case cannot pass on the
    // wrong socket kind.
    EchoMethod method;
};

// Test listings show the case by its name rather than its bytes.
void PrintTo(const Who& who, std::ostream* os) { *os << who.name; }

// Drops echo requests on arrival: the send succeeds, and neither a reply nor an error comes back.
// Changing the rules needs root, so this belongs in the setup step of run.
void silence(const char* address) {
    runOrSkip({"nft", "add", "table", "inet", "t"});
    // No policy is given, so the chain accepts what no rule matches and the other loopback
    // addresses keep answering.
    runOrSkip({"nft", "add", "chain", "inet", "t", "in", "{ type filter hook input priority 0; }"});
    runOrSkip({"nft", "add", "rule", "inet", "t", "in", "ip", "daddr", address, "icmp", "type",
               "echo-request", "drop"});
}

// Unlike silence, this answers each matching request with an ICMP error, so the sender learns of
// the failure before its deadline.
void rejectAsUnreachable(const char* address) {
    runOrSkip({"nft", "add", "table", "inet", "t"});
    runOrSkip({"nft", "add", "chain", "inet", "t", "in", "{ type filter hook input priority 0; }"});
    runOrSkip({"nft", "add", "rule", "inet", "t", "in", "ip", "daddr", address, "icmp", "type",
               "echo-request", "reject", "with", "icmp", "type", "host-unreachable"});
}

using Body = std::function<Report(IcmpEchoService&, PollEventLoop&)>;

class EchoInNamespace : public ::testing::TestWithParam<Who> {
protected:
    // The order matters: the setup and the opening of the ping group range need root and so
    // precede becomeNobody, and the service is created last so that it picks its socket with the
    // final user's rights.
    ChildRun run(const std::function<void()>& setupAsRoot, const Body& body) {
        const Who who = GetParam();
        return inOwnNetns([&] {
            setupAsRoot();
            if (who.nobody) {
                openPingGroupRange();
                becomeNobody();
            }
            PollEventLoop loop;
            IcmpEchoService service(loop);
            if (service.method() != who.method)
                throw std::runtime_error("expected another socket kind; " + service.unavailableReason());
            return body(service, loop);
        });
    }
};

Report one(const Observed& o) { return {{"echo", encode(o)}}; }

TEST_P(EchoInNamespace, LocalhostAnswers) {
    const auto child = run([] {}, [](IcmpEchoService& s, PollEventLoop& loop) {
        return one(exchangeOnce(s, loop, ip("127.0.0.1"), 2000));
    });
    ASSERT_CHILD_RAN(child);
    expectLoopbackReply(decode(child.report.at("echo")));
}

TEST_P(EchoInNamespace, SilentHostTimesOutAtTheDeadline) {
    const auto child = run([] { silence("127.0.0.3"); }, [](IcmpEchoService& s, PollEventLoop& loop) {
        return one(exchangeOnce(s, loop, ip("127.0.0.3"), 500));
    });
    ASSERT_CHILD_RAN(child);
    const Observed o = decode(child.report.at("echo"));
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->outcome, EchoOutcome::Timeout) << o.result->detail;
    EXPECT_GE(o.elapsedMs, 500);
    EXPECT_LT(o.elapsedMs, 1000) << "a timeout counted twice would take 1 s";
    // The exact text also shows that no stray reply was noted, since that would add a clause
    // naming its sender.
    EXPECT_EQ(o.result->detail, "No reply from 127.0.0.3 within 500 ms.");
}

TEST_P(EchoInNamespace, UnreachableRouteFailsAtOnce) {
    // The kernel refuses the send itself for this route, so nothing is left to wait for. The
    // failure must still arrive through the callback after send has returned, not from inside it.
    const auto child = run([] { runOrSkip({"ip", "route", "add", "unreachable", "10.99.0.0/16"}); },
                           [](IcmpEchoService& s, PollEventLoop& loop) {
                               return one(exchangeOnce(s, loop, ip("10.99.1.1"), 2000));
                           });
    ASSERT_CHILD_RAN(child);
    const Observed o = decode(child.report.at("echo"));
    ASSERT_TRUE(o.result);
    EXPECT_FALSE(o.calledInsideSend);
    EXPECT_EQ(o.result->outcome, EchoOutcome::SendError) << o.result->detail;
    EXPECT_LT(o.elapsedMs, 1000) << "well before the 2 s timeout";
    EXPECT_EQ(o.result->detail, std::string("Cannot send to 10.99.1.1: ") + std::strerror(EHOSTUNREACH) + ".");
    EXPECT_EQ(o.result->errorNumber, EHOSTUNREACH);
}

TEST_P(EchoInNamespace, RejectedEchoEndsEarlyAsIcmpError) {
    const auto child = run([] { rejectAsUnreachable("127.0.0.4"); }, [](IcmpEchoService& s, PollEventLoop& loop) {
        Report r = one(exchangeOnce(s, loop, ip("127.0.0.4"), 2000));
        // The error must not linger and spoil the next exchange.
        r["after"] = encode(exchangeOnce(s, loop, ip("127.0.0.1"), 2000));
        return r;
    });
    ASSERT_CHILD_RAN(child);
    const Observed o = decode(child.report.at("echo"));
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->outcome, EchoOutcome::IcmpError) << o.result->detail;
    EXPECT_LT(o.elapsedMs, 1000) << "well before the 2 s timeout";
    // rfind from position 0 is a prefix test, which leaves the last octet of the reporter open.
    EXPECT_EQ(o.result->detail.rfind("Destination host unreachable (reported by 127.0.0.", 0), 0u) << o.result->detail;
    // Type 3 with code 1 is ICMP's host unreachable, the error the firewall rule sends.
    EXPECT_EQ(o.result->icmpType, 3);
    EXPECT_EQ(o.result->icmpCode, 1);
    EXPECT_EQ(o.result->reporter & 0xffu, 127u) << "a loopback reporter, network order";
    const Observed after = decode(child.report.at("after"));
    ASSERT_TRUE(after.result);
    EXPECT_EQ(after.result->outcome, EchoOutcome::Reply) << after.result->detail;
}

TEST_P(EchoInNamespace, ReplyFromAnotherAddressDoesNotCount) {
    // Echoes to 0.0.0.0 are answered by 127.0.0.1.
    const auto child = run([] {}, [](IcmpEchoService& s, PollEventLoop& loop) {
        return one(exchangeOnce(s, loop, ip("0.0.0.0"), 300));
    });
    ASSERT_CHILD_RAN(child);
    const Observed o = decode(child.report.at("echo"));
    ASSERT_TRUE(o.result);
    // The stray reply does not end the exchange, which waits out its 300 ms and only mentions the
    // sender in its detail.
    EXPECT_EQ(o.result->outcome, EchoOutcome::Timeout) << o.result->detail;
    EXPECT_EQ(o.result->detail, "No reply from 0.0.0.0 within 300 ms; a reply came from 127.0.0.1 instead.");
}

// Chains exchanges back to back until `stop`, counting what came back.
struct Flood {
    // Starts the first exchange at once. The callbacks hold this object's address, so it must stay
    // in place while an exchange is open.
    Flood(IcmpEchoService& s, IpAddress to) : service(s), target(to) { next(); }
    // Each result starts the next exchange, replacing the handle of the one just finished. Since
    // stop is read only here, an exchange already under way still ends and is counted after stop
    // is set.
    void next() {
        if (stop) return;
        exchange = service.send(target, echoPayload(), 1000, [this](const EchoResult& r) {
            if (r.outcome == EchoOutcome::Reply && r.reply.from == target)
                ++replies;
            else {
                ++others;
                lastOther = r.detail;
            }
            next();
        });
    }
    IcmpEchoService& service;
    IpAddress target;
    bool stop = false;
    int replies = 0;
    int others = 0;
    std::string lastOther;
    // Declared last and so destroyed first, which cancels an open exchange before the counters its
    // callback writes are gone.
    std::unique_ptr<EchoExchange> exchange;
};

TEST_P(EchoInNamespace, FloodToAnotherAddressDoesNotAnswerTheSilentHost) {
    const auto child = run(
        [] {
            silence("127.0.0.3");
            // Another program's flood: its replies reach every raw socket of the namespace.
            const int ping = spawn({"ping", "-f", "-q", "-w", "3", "127.0.0.2"});
            // The ping ends by itself after 3 s, outlasting the silent exchange's 1 s.
            if (ping < 0) throw std::runtime_error("cannot start ping");
        },
        [](IcmpEchoService& s, PollEventLoop& loop) {
            PollEventLoop& l = loop;
            IcmpEchoService second(l);
            // One flood shares the silent exchange's service and the other has its own, so replies
            // could be mixed up within a service or between two. All of them share one loop and
            // advance only while exchangeOnce runs it.
            Flood sameService(s, ip("127.0.0.2"));
            Flood otherService(second, ip("127.0.0.2"));
            Observed silent = exchangeOnce(s, loop, ip("127.0.0.3"), 1000, 5000);
            sameService.stop = otherService.stop = true;
            // Gives the last exchange of each flood time to end and be counted.
            loop.runFor(std::chrono::milliseconds(50));
            return Report{{"silent", encode(silent)},
                          {"sameReplies", std::to_string(sameService.replies)},
                          {"sameOthers", std::to_string(sameService.others)},
                          {"otherReplies", std::to_string(otherService.replies)},
                          {"otherOthers", std::to_string(otherService.others)},
                          {"lastOther", sameService.lastOther + otherService.lastOther}};
        });
    ASSERT_CHILD_RAN(child);
    const Observed silent = decode(child.report.at("silent"));
    ASSERT_TRUE(silent.result);
    EXPECT_EQ(silent.result->outcome, EchoOutcome::Timeout) << silent.result->detail;
    EXPECT_GE(silent.elapsedMs, 1000);
    // More than 1000 replies in about a second show that the silent exchange really waited amid
    // heavy traffic.
    EXPECT_GT(std::stoi(child.report.at("sameReplies")), 1000);
    EXPECT_GT(std::stoi(child.report.at("otherReplies")), 1000);
    EXPECT_EQ(child.report.at("sameOthers"), "0") << child.report.at("lastOther");
    EXPECT_EQ(child.report.at("otherOthers"), "0") << child.report.at("lastOther");
}

// The name function yields tests such as Sockets/EchoInNamespace.LocalhostAnswers/RootOnRawSocket.
INSTANTIATE_TEST_SUITE_P(Sockets, EchoInNamespace,
                         ::testing::Values(Who{"RootOnRawSocket", false, EchoMethod::RawSocket},
                                           Who{"NobodyOnDatagramSocket", true, EchoMethod::DatagramSocket}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EchoWithoutPermission, NobodyGetsNoSocketAndIsToldHowToFixIt) {
    const auto child = inOwnNetns([] {
        // A range whose lower bound exceeds its upper one contains no group, so datagram ping
        // sockets are refused, and nobody may not open raw ones either.
        becomeNobody();  // the namespace keeps ping_group_range at "1 0"
        PollEventLoop loop;
        IcmpEchoService service(loop);
        // Without a socket, send returns null instead of an exchange that fails later.
        const bool sent = service.send(ip("127.0.0.1"), echoPayload(), 1000, [](const EchoResult&) {}) != nullptr;
        std::string reason = service.unavailableReason();
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        return Report{{"method", std::to_string(static_cast<int>(service.method()))},
                      {"sent", std::to_string(sent)},
                      {"reason", reason}};
    });
    ASSERT_CHILD_RAN(child);
    EXPECT_EQ(child.report.at("method"), std::to_string(static_cast<int>(EchoMethod::None)));
    EXPECT_EQ(child.report.at("sent"), "0");
    const std::string& reason = child.report.at("reason");
    // The child is a fork of this process, so both see the same executable path, and the advice
    // must name that very file.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(reason.find("sudo setcap cap_net_raw+ep " + self), std::string::npos) << reason;
    EXPECT_NE(reason.find("sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\""), std::string::npos)
        << reason;
}

}  // namespace
}  // namespace quorlan::nettest
