/*
 * Checks the wording of a path trace against hand-built results, with no socket or network
 * involved. Small builders make addresses, hops and whole traces. The two tests pass them to
 * traceVerdict, which sums up how a trace ended, and traceHopLine, which prints one hop, and
 * compare the text exactly. A change in wording, spacing or number format therefore has to be made
 * in these tables too.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "net/PathTraceText.h"

namespace quorlan {
namespace {

IpAddress v4(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return IpAddress::v4(a.s_addr);
}

IpAddress v6(const char* text) {
    return *parseIpv6(text);
}

// Two probes of 300 and 310 microseconds. The default type 11 code 0 is ICMPv4's time exceeded,
// which a router on the way sends; the target's own echo reply is given as type 0, or 129 for
// IPv6.
TraceHop answered(int ttl, IpAddress from, std::uint8_t type = 11, std::uint8_t code = 0) {
    return TraceHop{ttl, from, "", {{true, 300}, {true, 310}}, type, code};
}
// Type and code are 0 here as well, the same numbers as an IPv4 echo reply, so only the missing
// address and the false probe flags mark the hop as silent.
TraceHop silent(int ttl) {
    return TraceHop{ttl, std::nullopt, "", {{false, 0}, {false, 0}}, 0, 0};
}

struct VerdictCase {
    const char* name;
    PathTrace trace;
    const char* verdict;
};

PathTrace traced(IpAddress target, std::vector<TraceHop> hops, TraceEnd end, int lastAnswering) {
    PathTrace t;
    t.target = target;
    t.hops = std::move(hops);
    t.end = end;
    // A hop number as in ttl, not an index into hops, and 0 when nothing answered: the port
    // unreachable case holds a single hop with ttl 2 and passes 2.
    t.lastAnsweringHop = lastAnswering;
    return t;
}

TEST(TraceVerdict, SaysHowThePathEndedInWords) {
    const IpAddress target = v4("10.9.9.9");
    std::vector<TraceHop> six;
    for (int ttl = 1; ttl <= 5; ++ttl) six.push_back(answered(ttl, v4("10.0.0.1")));
    six.push_back(answered(6, target, 0));
    PathTrace failed = traced(target, {}, TraceEnd::Failed, 0);
    failed.failure = "Quorlan may not send ICMP echo requests on this system.";
    const IpAddress v6Target = v6("fd00:4::2");

    // The same code reads differently by family: 3 is port unreachable under ICMPv4 type 3 but
    // address unreachable under ICMPv6 type 1. Code 42 has no name, so its number must show.
    const std::vector<VerdictCase> cases{
        {"reached", traced(target, six, TraceEnd::Reached, 6), "reached 10.9.9.9 in 6 hops"},
        {"reached next door", traced(target, {answered(1, target, 0)}, TraceEnd::Reached, 1),
         "reached 10.9.9.9 in 1 hop"},
        {"silent beyond hop 3",
         traced(target,
                {answered(1, v4("10.0.0.1")), silent(2), answered(3, v4("10.0.0.3")), silent(4),
                 silent(5), silent(6)},
                TraceEnd::Silent, 3),
         "no answer beyond hop 3 (10.0.0.3)"},
        {"nothing answered", traced(target, {silent(1), silent(2), silent(3)}, TraceEnd::Silent, 0),
         "no hop answered (this machine's first hop did not answer: check its own link)"},
        {"host unreachable",
         traced(target, {silent(1), silent(2), silent(3), answered(4, v4("192.0.2.1"), 3, 1)},
                TraceEnd::Unreachable, 4),
         "hop 4 (192.0.2.1) says host unreachable"},
        {"network unreachable",
         traced(target, {answered(1, v4("10.0.0.1"), 3, 0)}, TraceEnd::Unreachable, 1),
         "hop 1 (10.0.0.1) says network unreachable"},
        {"port unreachable", traced(target, {answered(2, target, 3, 3)}, TraceEnd::Unreachable, 2),
         "hop 2 (10.9.9.9) says port unreachable"},
        {"administratively prohibited",
         traced(target, {answered(2, v4("10.0.0.2"), 3, 13)}, TraceEnd::Unreachable, 2),
         "hop 2 (10.0.0.2) says communication prohibited"},
        {"a code without a name",
         traced(target, {answered(2, v4("10.0.0.2"), 3, 42)}, TraceEnd::Unreachable, 2),
         "hop 2 (10.0.0.2) says unreachable (code 42)"},
        {"IPv6 address unreachable",
         traced(v6Target, {answered(2, v6("fd00:2::2"), 1, 3)}, TraceEnd::Unreachable, 2),
         "hop 2 (fd00:2::2) says address unreachable"},
        {"IPv6 no route",
         traced(v6Target, {answered(1, v6("fd00:1::2"), 1, 0)}, TraceEnd::Unreachable, 1),
         "hop 1 (fd00:1::2) says no route to the destination"},
        {"IPv6 reached",
         traced(v6Target, {answered(1, v6("fd00:1::2")), answered(2, v6Target, 129)},
                TraceEnd::Reached, 2),
         "reached fd00:4::2 in 2 hops"},
        {"could not run", failed, "Quorlan may not send ICMP echo requests on this system."},
    };
    for (const auto& c : cases) EXPECT_EQ(traceVerdict(c.trace), c.verdict) << c.name;
}

TEST(TraceHopLine, ShowsWhoAnsweredAndEachProbe) {
    TraceHop named = answered(3, v4("10.0.0.3"));
    named.name = "gw.example.net";
    // An answer beside a loss is what brings rate-limited; the rows with two answers or two losses
    // do not have it.
    named.probes = {{true, 412}, {false, 0}};
    TraceHop slow = answered(12, v4("10.0.0.12"));
    // Times keep three decimals at both ends: 1,234,567 microseconds give 1234.567 ms and 5 give
    // 0.005 ms.
    slow.probes = {{true, 1'234'567}, {true, 5}};
    const std::vector<std::pair<TraceHop, const char*>> cases{
        {named, " 3  gw.example.net (10.0.0.3)  0.412 ms  *  rate-limited"},
        {slow, "12  10.0.0.12  1234.567 ms  0.005 ms"},
        {silent(4), " 4  *  *"},
        {answered(5, v4("192.0.2.1"), 3, 1), " 5  192.0.2.1  0.300 ms  0.310 ms  host unreachable"},
        {answered(2, v6("fd00:2::2"), 1, 3),
         " 2  fd00:2::2  0.300 ms  0.310 ms  address unreachable"},
    };
    for (const auto& [hop, line] : cases) EXPECT_EQ(traceHopLine(hop), line);
}

}  // namespace
}  // namespace quorlan
