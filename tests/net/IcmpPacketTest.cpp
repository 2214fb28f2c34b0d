/*
 * Builds ICMP and ICMPv6 packets byte by byte and checks how requests are written, how replies and
 * errors are read, and when a reply answers a given request. Helpers put a packet together from
 * the inside out: data, echo header, then an IP header where one is needed. The reply tables keep
 * parsing and matching apart, because a well-formed reply may still belong to another exchange.
 * The IPv6 tests reuse the echo helper but leave the checksum to the kernel and pass replies
 * without an IP header.
 */
#include "net/IcmpPacket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace quorlan::icmp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 31 repeating digits and a closing zero byte. Byte 12 is '2' and byte 13 is '3', so data read one
// byte off does not match.
const Bytes ourData = [] {
    Bytes d(32);
    for (int i = 0; i < 31; ++i) d[i] = static_cast<std::uint8_t>('0' + i % 10);
    return d;
}();

// Writes the high byte first, as network order wants: 0x1234 becomes 0x12, 0x34. The buffer must
// already reach past `at` + 1.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

void putAddress(Bytes& b, std::size_t at, const char* dotted) {
    // inet_addr returns the address in network order already, so its bytes are copied without a
    // swap.
    const std::uint32_t a = inet_addr(dotted);
    std::memcpy(b.data() + at, &a, 4);
}

Bytes ipHeader(std::size_t bodySize, const char* source, const char* destination,
               std::uint8_t ttl = 64, std::uint8_t protocol = 1) {
    Bytes h(20);
    // Version 4 with a header of five 32-bit words, 20 bytes. The header's own checksum stays
    // zero, and the parser accepts that.
    h[0] = 0x45;
    // IPv4 counts the header in the length, so a 40-byte message gives 60.
    put16(h, 2, static_cast<std::uint16_t>(20 + bodySize));
    h[8] = ttl;
    h[9] = protocol;
    putAddress(h, 12, source);
    putAddress(h, 16, destination);
    return h;
}

Bytes withChecksum(Bytes icmp) {
    // The sum is defined over the message with this field at zero; an old checksum left in place
    // would be summed too.
    put16(icmp, 2, 0);
    put16(icmp, 2, internetChecksum(icmp));
    return icmp;
}

Bytes echo(std::uint8_t type, std::uint16_t id, std::uint16_t seq, const Bytes& data) {
    // Type, code, checksum, identifier and sequence fill these 8 bytes. The code stays 0.
    Bytes p(8);
    p[0] = type;
    put16(p, 4, id);
    put16(p, 6, seq);
    p.insert(p.end(), data.begin(), data.end());
    return withChecksum(p);
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(InternetChecksum, KnownVectors) {
    // An odd last byte counts as the high half of a word: 0x01 is summed as 0x0100, whose
    // complement is 0xfeff. In the carry case the words add up to 0x1ffff, which folds to 0x10000
    // and has to be folded once more to 0x0001, giving 0xfffe. Folding only once would lose that
    // carry.
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint16_t sum;
    } cases[] = {
        {"rfc1071 example", {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},
        {"empty", {}, 0xffff},
        {"odd length pads with zero", {0x01}, 0xfeff},
        {"bare echo request", {0x08, 0, 0, 0, 0, 0, 0, 0}, 0xf7ff},
        {"carries fold back in", {0xff, 0xff, 0xff, 0xff, 0x00, 0x01}, 0xfffe},
    };
    for (const auto& c : cases) EXPECT_EQ(internetChecksum(c.bytes), c.sum) << c.name;
}

TEST(EchoRequest, CarriesIdentifierSequencePayloadAndAValidChecksum) {
    const Bytes p = buildEchoRequest(0x1234, 0xabcd, ourData);
    // 8 bytes of header and 32 of data.
    ASSERT_EQ(p.size(), 40u);
    EXPECT_EQ(p[0], EchoRequestType);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[4] << 8 | p[5], 0x1234);
    EXPECT_EQ(p[6] << 8 | p[7], 0xabcd);
    EXPECT_TRUE(std::equal(ourData.begin(), ourData.end(), p.begin() + 8));
    // Summing a message with its checksum in place gives 0xffff, whose complement is 0.
    EXPECT_EQ(internetChecksum(p), 0);
}

// Every reply case is matched against the exchange (id 7, seq 9, to 127.0.0.3, our data).
TEST(EchoReply, OnlyOurReplyAnswersTheExchange) {
    const std::uint32_t target = inet_addr("127.0.0.3");
    const Expectation expected{7, 9, IpAddress::v4(target), ourData};
    // `from` goes into the IP header, while a case's `source` is what the matching step is told.
    // The two are given separately because answers() takes the sender as an argument of its own.
    const auto raw = [](const Bytes& icmp, const char* from = "127.0.0.3") {
        return concat(ipHeader(icmp.size(), from, "127.0.0.1"), icmp);
    };
    Bytes corrupt = echo(EchoReplyType, 7, 9, ourData);
    // Byte 20 is data byte 12, after the 8-byte header. The flip turns '2' into '3' and leaves the
    // old checksum, so this packet fails to parse; the resummed copy parses but no longer matches
    // our data.
    corrupt[20] ^= 0x01;
    Bytes corruptResummed = withChecksum(corrupt);
    Bytes longer = ourData;
    longer.push_back('x');

    // `answers` and `dataSize` count only for a packet that parses. A reply may return a shorter
    // beginning of our data, such as 16 of the 32 bytes, but not more than was sent. The four-byte
    // packet has a valid checksum, so only its length can rule it out.
    struct Case {
        const char* name;
        Bytes bytes;
        bool withIpHeader;
        const char* source;
        bool parses;
        bool answers;
        std::size_t dataSize;
    } cases[] = {
        {"raw reply", raw(echo(EchoReplyType, 7, 9, ourData)), true, "127.0.0.3", true, true, 32},
        {"datagram reply", echo(EchoReplyType, 7, 9, ourData), false, "127.0.0.3", true, true, 32},
        {"other identifier", raw(echo(EchoReplyType, 8, 9, ourData)), true, "127.0.0.3", true, false, 32},
        {"earlier sequence", raw(echo(EchoReplyType, 7, 8, ourData)), true, "127.0.0.3", true, false, 32},
        {"other source", raw(echo(EchoReplyType, 7, 9, ourData), "127.0.0.1"), true, "127.0.0.1", true, false, 32},
        {"bad checksum", raw(corrupt), true, "127.0.0.3", false, false, 0},
        {"changed data, checksum fixed", raw(corruptResummed), true, "127.0.0.3", true, false, 32},
        {"short echo of our data", raw(echo(EchoReplyType, 7, 9, Bytes(ourData.begin(), ourData.begin() + 16))),
         true, "127.0.0.3", true, true, 16},
        {"more data than we sent", raw(echo(EchoReplyType, 7, 9, longer)), true, "127.0.0.3", true, false, 33},
        {"our own request looped back", raw(echo(EchoRequestType, 7, 9, ourData)), true, "127.0.0.3", false, false, 0},
        {"not ICMP", concat(ipHeader(40, "127.0.0.3", "127.0.0.1", 64, 17), echo(EchoReplyType, 7, 9, ourData)),
         true, "127.0.0.3", false, false, 0},
        {"shorter than a header", Bytes{0, 0, 0xff, 0xff}, false, "127.0.0.3", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseEchoReply(c.bytes, c.withIpHeader);
        // Stops at a mismatch, because the lines below read the parsed reply.
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (!parsed) continue;
        EXPECT_EQ(parsed->data.size(), c.dataSize);
        EXPECT_EQ(answers(*parsed, IpAddress::v4(inet_addr(c.source)), expected), c.answers);
        // A datagram reply arrives without its IP header, so it has no TTL to read here.
        EXPECT_EQ(parsed->ttl.has_value(), c.withIpHeader);
    }
}

TEST(EchoReply, TtlComesFromTheIpHeaderPastItsOptions) {
    Bytes header = ipHeader(40 + 4, "10.1.1.1", "10.1.1.2", 57);
    // The low half of 0x46 gives six words, so the ICMP message starts at byte 24. A parser that
    // assumed 20 bytes would take the options for the start of the message.
    header[0] = 0x46;  // one word of options
    header.insert(header.end(), {1, 1, 1, 0});
    const auto parsed = parseEchoReply(concat(header, echo(EchoReplyType, 1, 2, ourData)), true);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ttl, 57);
    EXPECT_EQ(parsed->sequence, 2);
    EXPECT_EQ(parsed->data.size(), 32u);
}

TEST(IcmpError, QuotedRequestIsRead) {
    // Layers an error as it arrives: outer IP header, 8-byte ICMP header, then the quoted IP
    // header and as much of the request as the case gives.
    const auto errorPacket = [](std::uint8_t type, std::uint8_t code, Bytes quotedRequest,
                                std::uint8_t quotedProtocol = 1) {
        // The quoted length stays that of the full 40-byte request even when fewer bytes follow,
        // as when a router quotes only the start of a packet. The parser has to go by the bytes
        // present.
        Bytes quoted = concat(ipHeader(40, "127.0.0.1", "10.99.1.1", 64, quotedProtocol), quotedRequest);
        Bytes icmp(8);
        icmp[0] = type;
        icmp[1] = code;
        icmp = withChecksum(concat(icmp, quoted));
        return concat(ipHeader(icmp.size(), "10.0.0.254", "127.0.0.1"), icmp);
    };
    const Bytes request = buildEchoRequest(7, 9, ourData);
    // The shortest useful quote: these 8 bytes hold the identifier and sequence. Four bytes end
    // before both, so that case must not parse.
    const Bytes first8(request.begin(), request.begin() + 8);

    // Only a quoted echo request can be matched to something we sent, so a quoted UDP packet or
    // echo reply is refused even inside a well-formed error.
    struct Case {
        const char* name;
        Bytes bytes;
        bool parses;
        std::uint8_t type;
        std::uint8_t code;
    } cases[] = {
        {"host unreachable, whole request quoted", errorPacket(3, 1, request), true, 3, 1},
        {"time exceeded, first 8 bytes quoted", errorPacket(11, 0, first8), true, 11, 0},
        {"quoted packet is UDP", errorPacket(3, 3, first8, 17), false, 0, 0},
        {"quoted request cut short", errorPacket(3, 1, Bytes(first8.begin(), first8.begin() + 4)), false, 0, 0},
        {"quoted packet is a reply", errorPacket(3, 1, echo(EchoReplyType, 7, 9, {})), false, 0, 0},
        {"redirect is not an error of ours", errorPacket(5, 1, first8), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = parseIcmpError(c.bytes);
        ASSERT_EQ(e.has_value(), c.parses);
        if (!e) continue;
        EXPECT_EQ(e->type, c.type);
        EXPECT_EQ(e->code, c.code);
        EXPECT_EQ(e->identifier, 7);
        EXPECT_EQ(e->sequence, 9);
        // The destination comes from the quoted header and tells whom we asked; the offender comes
        // from the outer header and tells who complained.
        EXPECT_EQ(e->destination, inet_addr("10.99.1.1"));
        EXPECT_EQ(e->offender, inet_addr("10.0.0.254"));
    }
}

TEST(IcmpError, ErrorQueueQuoteIsTheRequestItself) {
    // This input starts at the ICMP type byte, with no IP header before it.
    const auto q = parseQuotedRequest(buildEchoRequest(0x4321, 3, ourData));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->identifier, 0x4321);
    EXPECT_EQ(q->sequence, 3);
    EXPECT_FALSE(parseQuotedRequest(echo(EchoReplyType, 1, 1, {})));
    // The type is that of an echo request, but the bytes end before the identifier.
    EXPECT_FALSE(parseQuotedRequest(Bytes{8, 0, 0}));
}

TEST(IcmpError, TextsNameTheError) {
    EXPECT_EQ(errorText(3, 0), "Destination net unreachable");
    EXPECT_EQ(errorText(3, 1), "Destination host unreachable");
    EXPECT_EQ(errorText(3, 13), "Communication prohibited by filter");
    // A code without a text of its own keeps its number in the message.
    EXPECT_EQ(errorText(3, 42), "Destination unreachable, code 42");
    EXPECT_EQ(errorText(11, 0), "Time to live exceeded in transit");
}

// The text must be a valid IPv6 address, since the parsed value is used unchecked. A namespace has
// the same name: `v6::` finds that one, a call finds this function.
IpAddress v6(const char* text) { return *parseIpv6(text); }

// Writes the 16 address bytes over what is there; a zone is not part of them.
void putV6(Bytes& b, std::size_t at, const char* text) {
    const IpAddress a = v6(text);
    std::copy(a.bytes.begin(), a.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// An IPv6 header as an error quotes it; no extension headers unless `nextHeader` says.
Bytes ipv6Header(std::size_t payloadSize, const char* source, const char* destination,
                 std::uint8_t nextHeader = 58) {
    Bytes h(40);
    h[0] = 0x60;
    // Unlike the IPv4 length, this one leaves out the 40-byte header.
    put16(h, 4, static_cast<std::uint16_t>(payloadSize));
    h[6] = nextHeader;
    h[7] = 64;
    putV6(h, 8, source);
    putV6(h, 24, destination);
    return h;
}

// The kernel sums ICMPv6 with a pseudo-header: a test packet's checksum field is junk.
Bytes echo6(std::uint8_t type, std::uint16_t id, std::uint16_t seq, const Bytes& data) {
    Bytes p = echo(type, id, seq, data);
    // Replaces the good IPv4 sum that echo() wrote, so a parser that checked this field would
    // refuse every packet built here.
    put16(p, 2, 0xbeef);
    return p;
}

TEST(Icmpv6EchoRequest, CarriesTypeIdentifierSequenceAndPayloadWithTheSumLeftToTheKernel) {
    const Bytes p = buildEchoRequestV6(0x1234, 0xabcd, ourData);
    ASSERT_EQ(p.size(), 40u);
    EXPECT_EQ(p[0], v6::EchoRequestType);
    EXPECT_EQ(p[1], 0);
    // The field is left at zero for the kernel to fill in.
    EXPECT_EQ(p[2] << 8 | p[3], 0);
    EXPECT_EQ(p[4] << 8 | p[5], 0x1234);
    EXPECT_EQ(p[6] << 8 | p[7], 0xabcd);
    EXPECT_TRUE(std::equal(ourData.begin(), ourData.end(), p.begin() + 8));
}

// Every case is matched against the exchange (id 7, seq 9, to 2001:db8::3, our data).
TEST(Icmpv6EchoReply, OnlyOurReplyAnswersTheExchange) {
    const Expectation expected{7, 9, v6("2001:db8::3"), ourData};
    Bytes changed = echo6(v6::EchoReplyType, 7, 9, ourData);
    // No new checksum is needed, unlike in the IPv4 test: the parser does not check it, so the
    // packet parses and fails only on its data.
    changed[20] ^= 0x01;
    Bytes longer = ourData;
    longer.push_back('x');

    // There is no IP header flag here, because every packet starts at the ICMPv6 type. A source
    // with a zone still matches an expectation without one, while a source of the other address
    // family does not. The request type, the IPv4 reply type and a nonzero code already fail to
    // parse.
    struct Case {
        const char* name;
        Bytes bytes;
        IpAddress source;
        bool parses;
        bool answers;
        std::size_t dataSize;
    } cases[] = {
        {"our reply", echo6(v6::EchoReplyType, 7, 9, ourData), v6("2001:db8::3"), true, true, 32},
        {"with the zone of the interface it came in on", echo6(v6::EchoReplyType, 7, 9, ourData),
         IpAddress::v6(v6("2001:db8::3").bytes, 1), true, true, 32},
        {"other identifier", echo6(v6::EchoReplyType, 8, 9, ourData), v6("2001:db8::3"), true, false, 32},
        {"other sequence", echo6(v6::EchoReplyType, 7, 10, ourData), v6("2001:db8::3"), true, false, 32},
        {"other source", echo6(v6::EchoReplyType, 7, 9, ourData), v6("2001:db8::4"), true, false, 32},
        {"the same bytes as IPv4", echo6(v6::EchoReplyType, 7, 9, ourData), IpAddress::v4(v6("2001:db8::3").v4NetworkOrder()),
         true, false, 32},
        {"changed data", changed, v6("2001:db8::3"), true, false, 32},
        {"short echo of our data", echo6(v6::EchoReplyType, 7, 9, Bytes(ourData.begin(), ourData.begin() + 16)),
         v6("2001:db8::3"), true, true, 16},
        {"more data than we sent", echo6(v6::EchoReplyType, 7, 9, longer), v6("2001:db8::3"), true, false, 33},
        {"our own request looped back", echo6(v6::EchoRequestType, 7, 9, ourData), v6("2001:db8::3"), false, false, 0},
        {"an IPv4 reply's type", echo6(EchoReplyType, 7, 9, ourData), v6("2001:db8::3"), false, false, 0},
        {"a code other than 0", [] { Bytes b = echo6(v6::EchoReplyType, 7, 9, ourData); b[1] = 1; return b; }(),
         v6("2001:db8::3"), false, false, 0},
        {"shorter than a header", Bytes{129, 0, 0, 0}, v6("2001:db8::3"), false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseEchoReplyV6(c.bytes);
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (!parsed) continue;
        EXPECT_EQ(parsed->data.size(), c.dataSize);
        // The sender is not in these bytes, so it has to come from the case.
        EXPECT_EQ(answers(*parsed, c.source, expected), c.answers);
        EXPECT_FALSE(parsed->ttl.has_value());  // the hop limit comes with the socket's control data
    }
}

TEST(Icmpv6Error, QuotedRequestIsRead) {
    // The packet starts at the ICMPv6 header, with no outer IP header and a zero checksum. `word`
    // fills header bytes 4 to 7, where Packet Too Big carries its MTU: 1280 is written as 0x0000
    // and 0x0500.
    const auto errorPacket = [](std::uint8_t type, std::uint8_t code, Bytes quotedRequest,
                                std::uint8_t nextHeader = 58, std::uint32_t word = 0) {
        Bytes icmp(8);
        icmp[0] = type;
        icmp[1] = code;
        put16(icmp, 4, static_cast<std::uint16_t>(word >> 16));
        put16(icmp, 6, static_cast<std::uint16_t>(word));
        const Bytes quoted = concat(ipv6Header(quotedRequest.size(), "2001:db8::1", "2001:db8:99::1", nextHeader),
                                    quotedRequest);
        return concat(icmp, quoted);
    };
    const Bytes request = buildEchoRequestV6(7, 9, ourData);
    // Bytes 4 to 7 hold the identifier and sequence, so this short quote is still enough.
    const Bytes first8(request.begin(), request.begin() + 8);

    // `mtu` is expected to be 0 for the other error types. The last case keeps 30 bytes: 8 of the
    // error's header and 22 of the 40-byte quoted header, so the request is never reached. A
    // quoted IPv4 request is refused too, even under an IPv6 header, because its type differs.
    struct Case {
        const char* name;
        Bytes bytes;
        bool parses;
        std::uint8_t type;
        std::uint8_t code;
        std::uint32_t mtu;
    } cases[] = {
        {"address unreachable, whole request quoted", errorPacket(1, 3, request), true, 1, 3, 0},
        {"no route, first 8 bytes quoted", errorPacket(1, 0, first8), true, 1, 0, 0},
        {"packet too big carries the MTU", errorPacket(2, 0, request, 58, 1280), true, 2, 0, 1280},
        {"hop limit exceeded", errorPacket(3, 0, request), true, 3, 0, 0},
        {"parameter problem", errorPacket(4, 1, request), true, 4, 1, 0},
        {"quoted packet is UDP", errorPacket(1, 4, first8, 17), false, 0, 0, 0},
        {"quoted request cut short", errorPacket(1, 3, Bytes(first8.begin(), first8.begin() + 4)), false, 0, 0, 0},
        {"quoted packet is a reply", errorPacket(1, 3, echo6(v6::EchoReplyType, 7, 9, {})), false, 0, 0, 0},
        {"quoted IPv4 request", errorPacket(1, 3, buildEchoRequest(7, 9, ourData)), false, 0, 0, 0},
        {"redirect is not an error of ours", errorPacket(137, 0, first8), false, 0, 0, 0},
        {"echo reply is no error", errorPacket(129, 0, first8), false, 0, 0, 0},
        {"quoted header cut short", [&] { Bytes b = errorPacket(1, 3, first8); b.resize(30); return b; }(), false, 0,
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = parseIcmpv6Error(c.bytes);
        ASSERT_EQ(e.has_value(), c.parses);
        if (!e) continue;
        EXPECT_EQ(e->type, c.type);
        EXPECT_EQ(e->code, c.code);
        EXPECT_EQ(e->mtu, c.mtu);
        EXPECT_EQ(e->identifier, 7);
        EXPECT_EQ(e->sequence, 9);
        // Read from the quoted header, so it is the address we probed and not the router that sent
        // the error.
        EXPECT_EQ(e->destinationAddress, v6("2001:db8:99::1"));
    }
}

TEST(Icmpv6Error, ErrorQueueQuoteIsTheRequestItself) {
    const auto q = parseQuotedRequestV6(buildEchoRequestV6(0x4321, 3, ourData));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->identifier, 0x4321);
    EXPECT_EQ(q->sequence, 3);
    // The layout is the same as in IPv6 and only the type byte differs, which is enough to refuse
    // it.
    EXPECT_FALSE(parseQuotedRequestV6(buildEchoRequest(0x4321, 3, ourData)));
    EXPECT_FALSE(parseQuotedRequestV6(echo6(v6::EchoReplyType, 1, 1, {})));
    // The right type, but cut off before the identifier.
    EXPECT_FALSE(parseQuotedRequestV6(Bytes{128, 0, 0}));
}

TEST(Icmpv6Error, TextsNameTheError) {
    // The lookup falls back in two steps: a known type with an unknown code keeps the type's text
    // and adds the number, as in {1, 42}, and an unknown type such as 200 shows both numbers.
    const struct {
        std::uint8_t type, code;
        const char* text;
    } cases[] = {
        {1, 0, "No route to destination"},
        {1, 1, "Communication with destination administratively prohibited"},
        {1, 3, "Destination address unreachable"},
        {1, 4, "Destination port unreachable"},
        {1, 6, "Reject route to destination"},
        {1, 42, "Destination unreachable, code 42"},
        {2, 0, "Packet too big"},
        {3, 0, "Hop limit exceeded in transit"},
        {3, 1, "Fragment reassembly time exceeded"},
        {4, 0, "Parameter problem"},
        {200, 1, "ICMPv6 type 200, code 1"},
    };
    // The casts make a failure print numbers; a std::uint8_t would come out as a character.
    for (const auto& c : cases) EXPECT_EQ(errorTextV6(c.type, c.code), c.text) << int{c.type} << "/" << int{c.code};
}

}  // namespace
}  // namespace quorlan::icmp
