/*
 * Runs the echo service over IPv6 and IPv4 against a real kernel, inside a forked child with its
 * own network namespace. For most tests the fixture prepares addresses and filter rules as root,
 * gives up root if the parameter says so, and then builds the loop and service. The body sends
 * echoes, turns the loop and returns its observations as text, which the parent decodes and
 * checks. Each of those tests runs once on raw and once on datagram sockets. Forger and Flood
 * supply misleading traffic; the last test stands outside the fixture and switches IPv6 off.
 */
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/EchoFailureText.h"
#include "net/IcmpPacket.h"
#include "tests/net/live/ChildNetns.h"

namespace quorlan::nettest {
namespace {

// IPv6 beside IPv4 in a namespace of the test's own: ::1 and addresses of 2001:db8::/64 on
// its loopback, as root on raw sockets or as nobody on datagram sockets.
struct Who {
    const char* name;
    bool nobody;
    EchoMethod method;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const Who& who, std::ostream* os) {
    *os << who.name;
}

constexpr const char* Silent6 = "2001:db8::3";
constexpr const char* Rejecting6 = "2001:db8::4";
constexpr const char* Other6 = "2001:db8::5";

void addTestAddresses() {
    // nodad skips duplicate address detection, so no address is left tentative and unusable when
    // the first echo goes out.
    for (const char* a : {"2001:db8::1", "2001:db8::2", Silent6, Rejecting6, Other6})
        runOrSkip({"ip", "-6", "addr", "add", std::string(a) + "/64", "dev", "lo", "nodad"});
}

// Echo requests to Silent6 and 127.0.0.3 are dropped; those to Rejecting6 answered with an
// ICMPv6 address unreachable.
void filterTestAddresses() {
    // Table, chain and rules have to be added in this order, each naming the one before. The chain
    // states no policy and so accepts what no rule matches, which lets echoes to the other
    // addresses through.
    runOrSkip({"nft", "add", "table", "inet", "t"});
    runOrSkip({"nft", "add", "chain", "inet", "t", "in", "{ type filter hook input priority 0; }"});
    runOrSkip({"nft", "add", "rule", "inet", "t", "in", "ip6", "daddr", Silent6, "icmpv6", "type",
               "echo-request", "drop"});
    runOrSkip({"nft", "add", "rule", "inet", "t", "in", "ip", "daddr", "127.0.0.3", "icmp", "type",
               "echo-request", "drop"});
    runOrSkip({"nft", "add", "rule", "inet", "t", "in", "ip6", "daddr", Rejecting6, "icmpv6",
               "type", "echo-request", "reject", "with", "icmpv6", "type", "addr-unreachable"});
}

using AsRoot = std::function<void()>;
using Body = std::function<Report(IcmpEchoService&, PollEventLoop&)>;

class Echo6InNamespace : public ::testing::TestWithParam<Who> {
  protected:
    // `asRoot` runs before root is given up; what it opens stays open for the body.
    ChildRun run(const AsRoot& asRoot, const Body& body) {
        const Who who = GetParam();
        return inOwnNetns([&] {
            addTestAddresses();
            filterTestAddresses();
            asRoot();
            if (who.nobody) {
                // Datagram ICMP sockets are open only to groups within the namespace's
                // ping_group_range; widening it takes root, so it comes before becomeNobody, which
                // cannot be undone.
                openPingGroupRange();
                becomeNobody();
            }
            PollEventLoop loop;
            // Built after the change of user, because the rights held now decide which kind of
            // socket it can open.
            IcmpEchoService service(loop);
            if (service.method() != who.method ||
                service.methodFor(IpAddress::Family::V6) != who.method)
                throw std::runtime_error("expected another socket kind; " +
                                         service.unavailableReason());
            return body(service, loop);
        });
    }
};

// Token for token the definition in ChildNetns.h, which is included above: C++ accepts a second
// #define of a name only while the two are identical, so an edit here needs the same edit there.
// Both checks return from the enclosing function, which must therefore return void.
#define ASSERT_CHILD_RAN(child)                                                   \
    do {                                                                          \
        if ((child).kind == ChildRun::Kind::Skipped) GTEST_SKIP() << (child).why; \
        ASSERT_EQ((child).kind, ChildRun::Kind::Done) << (child).why;             \
    } while (0)

// Sends to every target at once and turns the loop until all have answered.
Report exchangeAll(IcmpEchoService& s, PollEventLoop& loop, const std::vector<std::string>& targets,
                   std::uint32_t timeoutMs) {
    std::vector<Observed> observed(targets.size());
    // Handles are kept here until the loop is done. Being declared after observed, they are
    // destroyed before it, so the results outlive exchanges that are still open when the 10 s run
    // out.
    std::vector<std::unique_ptr<EchoExchange>> exchanges;
    const auto start = loop.now();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        exchanges.push_back(
            s.send(ip(targets[i].c_str()), echoPayload(), timeoutMs, [&, i](const EchoResult& r) {
                observed[i].result = r;
                observed[i].elapsedMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - start)
                        .count();
            }));
        observed[i].started = exchanges.back() != nullptr;
    }
    // The exchanges run side by side, so two timeouts of 1000 ms take about one second in all; 10
    // s is only the bound for a result that never comes.
    loop.runUntil(
        [&] {
            return std::all_of(observed.begin(), observed.end(),
                               [](auto& o) { return o.result.has_value(); });
        },
        std::chrono::seconds(10));
    Report r;
    for (std::size_t i = 0; i < targets.size(); ++i) r[targets[i]] = encode(observed[i]);
    r["sockets"] = std::to_string(s.socketCount());
    return r;
}

TEST_P(Echo6InNamespace, BesideIpv4OnlyTheSilencedHostsFail) {
    const std::vector<std::string> targets = {"::1",       "2001:db8::1",     "2001:db8::2",
                                              Silent6,     "127.0.0.1",       "127.0.0.2",
                                              "127.0.0.3", "::ffff:127.0.0.4"};
    const auto child =
        run([] {}, [&](IcmpEchoService& s,
                       PollEventLoop& loop) { return exchangeAll(s, loop, targets, 1000); });
    ASSERT_CHILD_RAN(child);
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const Observed o = decode(child.report.at(target));
        ASSERT_TRUE(o.started);
        ASSERT_TRUE(o.result);
        const bool silenced = target == Silent6 || target == "127.0.0.3";
        if (silenced) {
            EXPECT_EQ(o.result->outcome, EchoOutcome::Timeout) << o.result->detail;
            EXPECT_EQ(o.result->detail, "No reply from " + target + " within 1000 ms.");
            continue;
        }
        EXPECT_EQ(o.result->outcome, EchoOutcome::Reply) << o.result->detail;
        // A mapped IPv4 address is pinged, and answers, as IPv4.
        const IpAddress expected =
            target == "::ffff:127.0.0.4" ? ip("127.0.0.4") : ip(target.c_str());
        EXPECT_EQ(o.result->reply.from, expected);
        EXPECT_EQ(o.result->sentTo, expected);
        EXPECT_EQ(o.result->reply.address, expected.isV4() ? expected.v4NetworkOrder() : 0u);
        EXPECT_EQ(o.result->reply.dataSize, 32);
        EXPECT_EQ(o.result->reply.ttl, 64);  // the hop limit, for IPv6
    }
    EXPECT_EQ(child.report.at("sockets"), "2") << "one socket a family";
}

TEST_P(Echo6InNamespace, AddressUnreachableNamesItsReporterAndDoesNotLinger) {
    const auto child =
        run([] {},
            [](IcmpEchoService& s, PollEventLoop& loop) {
                // The second exchange uses the same service, so an error still pending on its
                // socket would spoil it; a reply shows the first failure was used up.
                return Report{{"echo", encode(exchangeOnce(s, loop, ip(Rejecting6), 2000))},
                              {"after", encode(exchangeOnce(s, loop, ip("2001:db8::1"), 2000))}};
            });
    ASSERT_CHILD_RAN(child);
    const Observed o = decode(child.report.at("echo"));
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->outcome, EchoOutcome::IcmpError) << o.result->detail;
    // Half the 2000 ms timeout: a result this early was brought by the ICMP error itself and not
    // by the clock.
    EXPECT_LT(o.elapsedMs, 1000);
    // ICMPv6 type 1 is destination unreachable and code 3 address unreachable, the answer the
    // reject rule was told to give.
    EXPECT_EQ(o.result->icmpType, 1);
    EXPECT_EQ(o.result->icmpCode, 3);
    EXPECT_EQ(o.result->reporter, 0u) << "the IPv4 field holds no IPv6 reporter";
    // The reject rule answers from the address the request was for.
    EXPECT_EQ(o.result->reporterAddress, ip(Rejecting6));
    EXPECT_EQ(o.result->detail,
              std::string("Destination address unreachable (reported by ") + Rejecting6 + ").");
    EXPECT_EQ(echoFailureText(*o.result, 2000),
              std::string("address unreachable (ICMPv6 1/3) from ") + Rejecting6);
    const Observed after = decode(child.report.at("after"));
    ASSERT_TRUE(after.result);
    EXPECT_EQ(after.result->outcome, EchoOutcome::Reply) << after.result->detail;
}

TEST_P(Echo6InNamespace, UnreachableRouteFailsAtOnce) {
    const auto child = run(
        [] {
            // The kernel itself refuses packets for such a route, so the send call fails locally
            // and no ICMP answer is awaited.
            runOrSkip({"ip", "-6", "route", "add", "unreachable", "2001:db8:99::/64"});
        },
        [](IcmpEchoService& s, PollEventLoop& loop) {
            return Report{{"echo", encode(exchangeOnce(s, loop, ip("2001:db8:99::1"), 2000))}};
        });
    ASSERT_CHILD_RAN(child);
    const Observed o = decode(child.report.at("echo"));
    ASSERT_TRUE(o.result);
    EXPECT_FALSE(o.calledInsideSend);
    EXPECT_EQ(o.result->outcome, EchoOutcome::SendError) << o.result->detail;
    EXPECT_LT(o.elapsedMs, 1000) << "well before the 2 s timeout";
    EXPECT_NE(o.result->errorNumber, 0);
    EXPECT_EQ(o.result->detail, std::string("Cannot send to 2001:db8:99::1: ") +
                                    std::strerror(o.result->errorNumber) + ".");
}

// A routing loop of the test's own: 2001:db8:77::/64 leaves by lp0 for a neighbour whose
// link address is lp1's, on the other end of the same veth pair; forwarding sends it out
// by lp0 again until its hop limit runs out.
void routeIntoALoop() {
    // Without forwarding the kernel would drop what comes in on lp1 for an address not its own,
    // and nothing would circle.
    runOrSkip({"sysctl", "-q", "-w", "net.ipv6.conf.all.forwarding=1"});
    runOrSkip({"ip", "link", "add", "lp0", "type", "veth", "peer", "name", "lp1"});
    runOrSkip({"ip", "-6", "addr", "add", "2001:db8:70::1/64", "dev", "lp0", "nodad"});
    runOrSkip({"ip", "-6", "addr", "add", "2001:db8:70::2/64", "dev", "lp1", "nodad"});
    // Must equal the lladdr given to fe80::99 below; frames for another link address would not be
    // accepted on lp1.
    runOrSkip({"ip", "link", "set", "lp1", "address", "02:00:00:00:77:01"});
    runOrSkip({"ip", "link", "set", "lp0", "up"});
    runOrSkip({"ip", "link", "set", "lp1", "up"});
    // No interface owns fe80::99, so neighbour discovery would get no answer; the permanent entry
    // supplies the link address instead.
    runOrSkip({"ip", "-6", "neigh", "add", "fe80::99", "lladdr", "02:00:00:00:77:01", "dev", "lp0",
               "nud", "permanent"});
    // Added last, because a route through a gateway needs lp0 up. Each pass leaves by lp0, comes
    // in on lp1, loses one from the hop limit and matches this route again, so a limit of 64 is
    // used up after about 64 passes.
    runOrSkip({"ip", "-6", "route", "add", "2001:db8:77::/64", "via", "fe80::99", "dev", "lp0"});
}

TEST_P(Echo6InNamespace, HopLimitExceededNamesItsReporter) {
    const auto child = run(routeIntoALoop, [](IcmpEchoService& s, PollEventLoop& loop) {
        return Report{{"echo", encode(exchangeOnce(s, loop, ip("2001:db8:77::1"), 2000))}};
    });
    ASSERT_CHILD_RAN(child);
    const Observed o = decode(child.report.at("echo"));
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->outcome, EchoOutcome::IcmpError) << o.result->detail;
    EXPECT_EQ(o.result->icmpType, 3);
    EXPECT_EQ(o.result->icmpCode, 0);
    EXPECT_EQ(o.result->reporterAddress, ip("2001:db8:70::1"));
    EXPECT_EQ(o.result->detail, "Hop limit exceeded in transit (reported by 2001:db8:70::1).");
    EXPECT_EQ(echoFailureText(*o.result, 2000),
              "hop limit exceeded in transit (ICMPv6 3/0) from 2001:db8:70::1");
}

// A reply waits 30 ms in the queue before the loop reads it: its round trip comes from the
// kernel's receive stamp, which leaves the wait out.
TEST_P(Echo6InNamespace, RepliesAreTimedByTheKernelsStamp) {
    const auto child = run(
        [] {},
        [](IcmpEchoService& s, PollEventLoop& loop) {
            // The kernel turns its stamping on a few milliseconds after the first socket asks.
            for (int i = 0; i < 50 && s.timingCounts().kernelStamped == 0; ++i) {
                (void)exchangeOnce(s, loop, ip("::1"), 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const auto before = s.timingCounts().kernelStamped;
            const auto start = loop.now();
            std::optional<EchoResult> result;
            auto exchange =
                s.send(ip("::1"), echoPayload(), 1000, [&](const EchoResult& r) { result = r; });
            // The loop is not turned here: the loopback reply arrives and waits in the socket's
            // queue, unread.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            loop.runUntil([&] { return result.has_value(); }, std::chrono::seconds(2));
            const auto span =
                std::chrono::duration_cast<std::chrono::microseconds>(loop.now() - start).count();
            return Report{
                {"stamped", std::to_string(s.timingCounts().kernelStamped - before)},
                {"outcome", std::to_string(result ? static_cast<int>(result->outcome) : -1)},
                {"rtt", std::to_string(result ? result->reply.roundTripUs : 0)},
                {"span", std::to_string(span)}};
        });
    ASSERT_CHILD_RAN(child);
    EXPECT_EQ(child.report.at("outcome"), std::to_string(static_cast<int>(EchoOutcome::Reply)));
    EXPECT_EQ(child.report.at("stamped"), "1");
    // With a round trip of 100 microseconds and a span of 30,300, the check is 30,100 <= 30,300
    // and holds. Timed at the read, the round trip itself would be over 30,000 and the sum over
    // 60,000, far above the span.
    EXPECT_LE(std::stoll(child.report.at("rtt")) + 30'000, std::stoll(child.report.at("span")))
        << "the 30 ms in the queue were counted";
}

// Answers every echo request for Silent6 that comes in on the loopback with replies of its own
// making: from another address, with another identifier, another sequence, changed data,
// and (when `answerRightly`) one that matches in every way.
class Forger {
  public:
    Forger() {
        // SOCK_DGRAM makes the kernel strip the link header, so offset 0 of what is read is the
        // start of the IPv6 header.
        capture_ =
            ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_IPV6));
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_IPV6);
        at.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
        if (capture_ < 0 || ::bind(capture_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
            throw std::runtime_error(std::string("packet socket: ") + std::strerror(errno));
        asTarget_ = rawFrom(Silent6);
        asOther_ = rawFrom(Other6);
    }
    ~Forger() {
        for (int fd : {capture_, asTarget_, asOther_})
            if (fd >= 0) ::close(fd);
    }

    void watchOn(PollEventLoop& loop) {
        // The callback holds this, so the Forger must stay at its address for as long as the watch
        // can call.
        watch_ = loop.watchReadable(capture_, [this] { readRequests(); });
    }
    bool answerRightly = false;
    int forged = 0;

  private:
    static int rawFrom(const char* source) {
        // For raw ICMPv6 sockets the kernel fills in the checksum, so altered replies still arrive
        // as valid packets and only their contents can give them away. The bind fixes the source
        // address they carry.
        const int fd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        const IpAddress a = ip(source);
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        std::memcpy(&sa.sin6_addr, a.bytes.data(), 16);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            throw std::runtime_error(std::string("raw ICMPv6 socket: ") + std::strerror(errno));
        return fd;
    }

    void readRequests() {
        std::array<std::uint8_t, 2048> packet{};
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        for (;;) {
            const ssize_t n = ::recvfrom(capture_, packet.data(), packet.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return;
            // Taken as it arrives on the loopback, before the input filter drops it.
            if (from.sll_pkttype == PACKET_OUTGOING || n < 48 || packet[6] != IPPROTO_ICMPV6)
                continue;
            // Offsets follow the fixed 40-byte IPv6 header: next header at 6, source at 8 to 23,
            // destination at 24 to 39, ICMPv6 type at 40. The 48 above is that header plus 8 bytes
            // of echo header. Skipping outgoing copies matters because loopback traffic shows up
            // twice, and each request would otherwise be answered twice.
            if (packet[40] != icmp::v6::EchoRequestType ||
                !std::equal(packet.begin() + 24, packet.begin() + 40, ip(Silent6).bytes.begin()))
                continue;
            std::array<std::uint8_t, 16> requester{};
            std::copy(packet.begin() + 8, packet.begin() + 24, requester.begin());
            answer(IpAddress::v6(requester),
                   std::vector<std::uint8_t>(packet.begin() + 40,
                                             packet.begin() + static_cast<std::ptrdiff_t>(n)));
        }
    }

    void answer(const IpAddress& to, std::vector<std::uint8_t> request) {
        // Everything else is copied from the request: identifier in bytes 4 and 5, sequence in 6
        // and 7, data from 8 on.
        request[0] = icmp::v6::EchoReplyType;
        // Works on a copy, so each forgery differs from a correct reply in one byte; the cast
        // wraps 255 + 1 to 0, which is still a different value.
        const auto with = [&](int at, std::uint8_t delta) {
            std::vector<std::uint8_t> r = request;
            r[static_cast<std::size_t>(at)] =
                static_cast<std::uint8_t>(r[static_cast<std::size_t>(at)] + delta);
            return r;
        };
        // The wrong replies go first, so that they are ahead of the exact one when it is due to
        // end the exchange.
        send(asOther_, to, request);      // from another address
        send(asTarget_, to, with(5, 1));  // another identifier
        send(asTarget_, to, with(7, 1));  // another sequence
        send(asTarget_, to, with(8, 1));  // changed data
        if (answerRightly) send(asTarget_, to, request);
    }

    void send(int fd, const IpAddress& to, const std::vector<std::uint8_t>& reply) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        std::memcpy(&sa.sin6_addr, to.bytes.data(), 16);
        if (::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                     sizeof sa) > 0)
            ++forged;
    }

    int capture_ = -1;
    int asTarget_ = -1;
    int asOther_ = -1;
    std::unique_ptr<FdWatch> watch_;
};

// Exchanges back to back with one host until `stop`, counting replies from it and anything else.
struct Flood {
    // The first exchange starts in the constructor; the default member values are already in place
    // when its body runs. The callback captures this, so the object must not be moved or copied.
    Flood(IcmpEchoService& s, IpAddress to) : service(s), target(to) { next(); }
    void next() {
        if (stop) return;
        // Assigning to exchange frees the previous one, after the first from within its own
        // callback, so counting comes before next() and nothing follows it. This relies on send
        // returning before the callback runs: called inside send, the newer exchange would be
        // replaced by the older.
        exchange = service.send(target, echoPayload(), 1000, [this](const EchoResult& r) {
            ++(r.outcome == EchoOutcome::Reply && r.reply.from == target ? replies : others);
            next();
        });
    }
    IcmpEchoService& service;
    IpAddress target;
    bool stop = false;
    int replies = 0;
    int others = 0;
    std::unique_ptr<EchoExchange> exchange;
};

TEST_P(Echo6InNamespace, AFloodToAnotherAddressDoesNotAnswerTheSilentHost) {
    const auto child = run(
        [] {
            // Another program's flood: its replies reach every raw ICMPv6 socket of the namespace.
            if (spawn({"ping", "-6", "-f", "-q", "-w", "3", "2001:db8::2"}) < 0)
                throw std::runtime_error("cannot start ping");
        },
        [](IcmpEchoService& s, PollEventLoop& loop) {
            Flood ours(s, ip("2001:db8::2"));
            const Observed silent = exchangeOnce(s, loop, ip(Silent6), 1000, 5000);
            ours.stop = true;
            loop.runFor(std::chrono::milliseconds(50));
            return Report{{"silent", encode(silent)},
                          {"replies", std::to_string(ours.replies)},
                          {"others", std::to_string(ours.others)}};
        });
    ASSERT_CHILD_RAN(child);
    const Observed silent = decode(child.report.at("silent"));
    ASSERT_TRUE(silent.result);
    EXPECT_EQ(silent.result->outcome, EchoOutcome::Timeout) << silent.result->detail;
    // A high count shows that the silent host's exchange was really waiting amid heavy traffic;
    // with few replies the timeout would prove little.
    EXPECT_GT(std::stoi(child.report.at("replies")), 1000);
    EXPECT_EQ(child.report.at("others"), "0");
}

TEST_P(Echo6InNamespace, ForgedOrMismatchedRepliesDoNotCount) {
    // Filled in the child only: the fork leaves the parent's pointer null, so whatever the parent
    // needs travels in the Report.
    std::unique_ptr<Forger> forger;
    const auto child = run([&] { forger = std::make_unique<Forger>(); },
                           [&](IcmpEchoService& s, PollEventLoop& loop) {
                               forger->watchOn(loop);
                               const Observed wrong = exchangeOnce(s, loop, ip(Silent6), 1000);
                               const int forgedWrong = forger->forged;
                               forger->answerRightly = true;
                               const Observed right = exchangeOnce(s, loop, ip(Silent6), 1000);
                               return Report{{"wrong", encode(wrong)},
                                             {"right", encode(right)},
                                             {"forgedWrong", std::to_string(forgedWrong)},
                                             {"forged", std::to_string(forger->forged)}};
                           });
    ASSERT_CHILD_RAN(child);
    // The first request brought four wrong replies; the second brought four more and the exact
    // one, so 4 + 5 = 9.
    EXPECT_EQ(child.report.at("forgedWrong"), "4");
    EXPECT_EQ(child.report.at("forged"), "9");
    const Observed wrong = decode(child.report.at("wrong"));
    ASSERT_TRUE(wrong.result);
    EXPECT_EQ(wrong.result->outcome, EchoOutcome::Timeout) << wrong.result->detail;
    // The text names the other sender's address; the three mismatches sent from Silent6 itself
    // leave no trace in it.
    EXPECT_EQ(wrong.result->detail, std::string("No reply from ") + Silent6 +
                                        " within 1000 ms; a reply came from " + Other6 +
                                        " instead.");
    // The same forger's exact copy counts: its other replies reached the service too.
    const Observed right = decode(child.report.at("right"));
    ASSERT_TRUE(right.result);
    EXPECT_EQ(right.result->outcome, EchoOutcome::Reply) << right.result->detail;
    EXPECT_EQ(right.result->reply.from, ip(Silent6));
    EXPECT_EQ(right.result->reply.dataSize, 32);
}

// The name given here becomes part of each test's name, so it has to be unique and keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sockets, Echo6InNamespace,
                         ::testing::Values(Who{"RootOnRawSocket", false, EchoMethod::RawSocket},
                                           Who{"NobodyOnDatagramSocket", true,
                                               EchoMethod::DatagramSocket}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Echo6WithoutIpv6, AHostWithIpv6SwitchedOffGetsAClearFailureAndIpv4GoesOn) {
    const auto child = inOwnNetns([] {
        // Both switches are set before the service exists, so it meets a host whose loopback has
        // no IPv6 address, not even ::1.
        runOrSkip({"sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1"});
        runOrSkip({"sysctl", "-q", "-w", "net.ipv6.conf.lo.disable_ipv6=1"});
        PollEventLoop loop;
        IcmpEchoService service(loop);
        return Report{{"v6", encode(exchangeOnce(service, loop, ip("::1"), 1000))},
                      {"v4", encode(exchangeOnce(service, loop, ip("127.0.0.1"), 1000))}};
    });
    ASSERT_CHILD_RAN(child);
    const Observed v6 = decode(child.report.at("v6"));
    ASSERT_TRUE(v6.started);
    ASSERT_TRUE(v6.result);
    EXPECT_EQ(v6.result->outcome, EchoOutcome::SendError) << v6.result->detail;
    // rfind with position 0 tests for a prefix; the system's error text after it is left open.
    EXPECT_EQ(v6.result->detail.rfind("Cannot send to ::1: ", 0), 0u) << v6.result->detail;
    EXPECT_EQ(echoFailureText(*v6.result, 1000).rfind("send failed: ", 0), 0u);
    const Observed v4 = decode(child.report.at("v4"));
    ASSERT_TRUE(v4.result);
    EXPECT_EQ(v4.result->outcome, EchoOutcome::Reply) << v4.result->detail;
}

}  // namespace
}  // namespace quorlan::nettest
