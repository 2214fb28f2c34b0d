/*
 * Builds ICMP and ICMPv6 echo messages and errors byte by byte and checks what the builders,
 * parsers and reply matching make of them. Small helpers assemble headers, checksums and quoted
 * packets. A table of values and functions for each address family wraps these helpers, so one set
 * of parameterized tests runs over both IPv4 and IPv6. Behaviour that belongs to one family, such
 * as IPv4 checksum checks or IPv6 zones, has tests of its own. Many cases use identifier 7,
 * sequence 9 and the same 32-byte payload, then vary one detail.
 */
#include "net/IcmpPacket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorlan::icmp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The digits 0 to 9 repeat over 31 bytes and the last byte stays zero, 32 in all. With an 8-byte
// ICMP header that makes the 40-byte message the size checks count on.
const Bytes ourData = [] {
    Bytes d(32);
    for (int i = 0; i < 31; ++i) d[i] = static_cast<std::uint8_t>('0' + i % 10);
    return d;
}();

// Writes the high byte first, as network order wants: 0x1234 becomes 0x12, 0x34. There is no
// bounds check, so `at + 1` must lie inside the buffer.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

void putAddress(Bytes& b, std::size_t at, const char* dotted) {
    // inet_addr already returns network byte order, so copying its memory puts the bytes in packet
    // order on any host.
    const std::uint32_t a = inet_addr(dotted);
    std::memcpy(b.data() + at, &a, 4);
}

// `bodySize` only sets the total length field; the caller appends the body. 0x45 means version 4
// and a header of five 32-bit words, which is 20 bytes. The header's own checksum field stays
// zero.
Bytes ipHeader(std::size_t bodySize, const char* source, const char* destination,
               std::uint8_t ttl = 64, std::uint8_t protocol = 1) {
    Bytes h(20);
    h[0] = 0x45;
    put16(h, 2, static_cast<std::uint16_t>(20 + bodySize));
    h[8] = ttl;
    h[9] = protocol;
    putAddress(h, 12, source);
    putAddress(h, 16, destination);
    return h;
}

Bytes withChecksum(Bytes icmp) {
    // The checksum covers its own field, so that field must be zero while the sum is taken.
    put16(icmp, 2, 0);
    put16(icmp, 2, internetChecksum(icmp));
    return icmp;
}

// Both families lay out an echo message alike: type, code, checksum, identifier, sequence, then
// data. The code byte stays 0, and the checksum is computed last, over everything.
Bytes echo(std::uint8_t type, std::uint16_t id, std::uint16_t seq, const Bytes& data) {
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
    // The carry case needs two folds: 0xffff + 0xffff + 0x0001 is 0x1ffff, which folds to 0x10000
    // and then to 0x0001, whose complement is 0xfffe. The odd byte 0x01 counts as 0x0100, giving
    // 0xfeff.
    for (const auto& c : cases) EXPECT_EQ(internetChecksum(c.bytes), c.sum) << c.name;
}

TEST(EchoReply, TtlComesFromTheIpHeaderPastItsOptions) {
    // The body size is the 40-byte echo plus 4 bytes of options, since the total length counts
    // both. With 0x46 the header is 24 bytes long; a parser that assumed 20 would take the first
    // option byte for the ICMP type.
    Bytes header = ipHeader(40 + 4, "10.1.1.1", "10.1.1.2", 57);
    header[0] = 0x46;  // one word of options
    header.insert(header.end(), {1, 1, 1, 0});
    const auto parsed = parseEchoReply(concat(header, echo(EchoReplyType, 1, 2, ourData)), true);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ttl, 57);
    EXPECT_EQ(parsed->sequence, 2);
    EXPECT_EQ(parsed->data.size(), 32u);
}

TEST(IcmpError, TextsNameTheError) {
    EXPECT_EQ(errorText(3, 0), "Destination net unreachable");
    EXPECT_EQ(errorText(3, 1), "Destination host unreachable");
    EXPECT_EQ(errorText(3, 13), "Communication prohibited by filter");
    // A code without wording of its own falls back to the type's text plus the number.
    EXPECT_EQ(errorText(3, 42), "Destination unreachable, code 42");
    EXPECT_EQ(errorText(11, 0), "Time to live exceeded in transit");
}

// Dereferences the parse result unchecked, so the text must be a valid IPv6 address.
IpAddress v6(const char* text) { return *parseIpv6(text); }

void putV6(Bytes& b, std::size_t at, const char* text) {
    const IpAddress a = v6(text);
    std::copy(a.bytes.begin(), a.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// An IPv6 header as an error quotes it; no extension headers unless `nextHeader` says.
Bytes ipv6Header(std::size_t payloadSize, const char* source, const char* destination,
                 std::uint8_t nextHeader = 58) {
    Bytes h(40);
    h[0] = 0x60;
    // Unlike IPv4's total length, this field leaves out the 40 bytes of the header itself.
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
    // Overwrites the valid sum that echo() computed, so a parser that verified it here would
    // reject these packets and fail the tests.
    put16(p, 2, 0xbeef);
    return p;
}

// What the two address families differ in: the types, the addresses, how a packet is built
// and how the socket hands it over. The cases below run over both.
struct Family {
    const char* name;
    std::uint8_t requestType, replyType;
    std::uint8_t unreachableType, unreachableCode, timeExceededType, redirectType;
    IpAddress target, otherHost, quotedDestination;
    std::optional<IpAddress> offender;  // who sent an error, where the packet tells it
    bool kernelSums;                    // ICMPv6: the kernel fills in the checksum
    bool ttlInPacket;                   // IPv4 raw sockets: the IP header comes along
    std::function<Bytes(std::uint16_t, std::uint16_t, const Bytes&)> request, otherFamilysRequest;
    // An echo message as a peer sends it, and as our socket then gives it to us.
    std::function<Bytes(std::uint8_t, std::uint16_t, std::uint16_t, const Bytes&)> message;
    // For IPv4 this puts an IP header in front, as a raw socket does; for IPv6 it returns the
    // message unchanged.
    std::function<Bytes(const Bytes&)> received;
    std::function<std::optional<ParsedReply>(const Bytes&)> parseReply;
    // An error of `type` and `code` quoting a packet of `quotedProtocol` with `quoted` in it.
    std::function<Bytes(std::uint8_t, std::uint8_t, const Bytes&, std::uint8_t)> error;
    // parseError takes a whole error packet and digs out the quoted request; parseQuoted takes the
    // bare request bytes with nothing around them.
    std::function<std::optional<QuotedError>(const Bytes&)> parseError, parseQuoted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Family.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Family& f, std::ostream* out) { *out << f.name; }

Bytes icmpv4Error(std::uint8_t type, std::uint8_t code, const Bytes& quotedRequest, std::uint8_t quotedProtocol) {
    // The quoted header always announces a 40-byte body, even when only 8 bytes follow, just as a
    // router quotes the start of a longer packet. With 8 bytes quoted, the result is 20 + 8 + 20 +
    // 8 = 56 bytes.
    Bytes quoted = concat(ipHeader(40, "127.0.0.1", "10.99.1.1", 64, quotedProtocol), quotedRequest);
    Bytes icmp(8);
    icmp[0] = type;
    icmp[1] = code;
    icmp = withChecksum(concat(icmp, quoted));
    return concat(ipHeader(icmp.size(), "10.0.0.254", "127.0.0.1"), icmp);
}

Bytes icmpv6Error(std::uint8_t type, std::uint8_t code, const Bytes& quotedRequest, std::uint8_t nextHeader,
                  std::uint32_t word = 0) {
    Bytes icmp(8);
    icmp[0] = type;
    icmp[1] = code;
    // `word` fills bytes 4 to 7 of the ICMPv6 header, where Packet Too Big carries its MTU: 1280
    // is written as 0, 0, 5, 0. The checksum field stays zero.
    put16(icmp, 4, static_cast<std::uint16_t>(word >> 16));
    put16(icmp, 6, static_cast<std::uint16_t>(word));
    const Bytes quoted =
        concat(ipv6Header(quotedRequest.size(), "2001:db8::1", "2001:db8:99::1", nextHeader), quotedRequest);
    return concat(icmp, quoted);
}

// The initializers are positional and must follow the field order of Family. The quoted
// destination and the offender must also equal the addresses that icmpv4Error writes into its
// headers, or the error test fails.
const Family V4{"IPv4", EchoRequestType, EchoReplyType, 3, 1, 11, 5,
                IpAddress::v4(inet_addr("127.0.0.3")), IpAddress::v4(inet_addr("127.0.0.1")),
                IpAddress::v4(inet_addr("10.99.1.1")), IpAddress::v4(inet_addr("10.0.0.254")),
                false, true,
                [](std::uint16_t id, std::uint16_t seq, const Bytes& d) { return buildEchoRequest(id, seq, d); },
                [](std::uint16_t id, std::uint16_t seq, const Bytes& d) { return buildEchoRequestV6(id, seq, d); },
                echo,
                [](const Bytes& icmp) { return concat(ipHeader(icmp.size(), "127.0.0.3", "127.0.0.1"), icmp); },
                [](const Bytes& b) { return parseEchoReply(b, true); },
                icmpv4Error,
                [](const Bytes& b) { return parseIcmpError(b); },
                [](const Bytes& b) { return parseQuotedRequest(b); }};

// There is no offender here because the packet starts at the ICMPv6 header and holds no sender
// address. The quoted destination has to match the one in icmpv6Error.
const Family V6{"IPv6", v6::EchoRequestType, v6::EchoReplyType, 1, 3, 3, 137,
                v6("2001:db8::3"), v6("2001:db8::4"), v6("2001:db8:99::1"), std::nullopt,
                true, false,
                [](std::uint16_t id, std::uint16_t seq, const Bytes& d) { return buildEchoRequestV6(id, seq, d); },
                [](std::uint16_t id, std::uint16_t seq, const Bytes& d) { return buildEchoRequest(id, seq, d); },
                echo6,
                [](const Bytes& icmp) { return icmp; },
                [](const Bytes& b) { return parseEchoReplyV6(b); },
                [](std::uint8_t type, std::uint8_t code, const Bytes& quoted, std::uint8_t protocol) {
                    // The shared cases pass 1 for ICMP, while an IPv6 header names ICMPv6 as 58,
                    // so 1 is translated. Other values, such as 17 for UDP, go through as they
                    // are.
                    return icmpv6Error(type, code, quoted, protocol == 1 ? 58 : protocol);
                },
                [](const Bytes& b) { return parseIcmpv6Error(b); },
                [](const Bytes& b) { return parseQuotedRequestV6(b); }};

class EachFamily : public ::testing::TestWithParam<Family> {};

TEST_P(EachFamily, AnEchoRequestCarriesTypeIdentifierSequenceAndPayload) {
    const Family& f = GetParam();
    const Bytes p = f.request(0x1234, 0xabcd, ourData);
    ASSERT_EQ(p.size(), 40u);
    EXPECT_EQ(p[0], f.requestType);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[4] << 8 | p[5], 0x1234);
    EXPECT_EQ(p[6] << 8 | p[7], 0xabcd);
    EXPECT_TRUE(std::equal(ourData.begin(), ourData.end(), p.begin() + 8));
    if (f.kernelSums)
        EXPECT_EQ(p[2] << 8 | p[3], 0) << "the sum is left to the kernel";
    else
        EXPECT_EQ(internetChecksum(p), 0) << "a valid checksum";
}

// Every case is matched against the exchange (id 7, seq 9, to the family's target, our data).
TEST_P(EachFamily, OnlyOurReplyAnswersTheExchange) {
    const Family& f = GetParam();
    const Expectation expected{7, 9, f.target, ourData};
    const auto reply = [&](std::uint16_t id, std::uint16_t seq, const Bytes& data) {
        return f.received(f.message(f.replyType, id, seq, data));
    };
    Bytes changed = ourData;
    // Flipped before the message is built, so the checksum fits the changed data and only the
    // comparison with what was sent can turn it down.
    changed[12] ^= 0x01;
    Bytes longer = ourData;
    longer.push_back('x');
    // `parses` says whether the bytes form an echo reply at all, `answers` whether that reply
    // belongs to the exchange. A shortened echo still answers if it is a prefix of our data, so 16
    // bytes pass, but 33 bytes are more than was sent and do not.
    const struct {
        const char* name;
        Bytes bytes;
        IpAddress source;
        bool parses, answers;
        std::size_t dataSize;
    } cases[] = {
        {"our reply", reply(7, 9, ourData), f.target, true, true, 32},
        {"other identifier", reply(8, 9, ourData), f.target, true, false, 32},
        {"earlier sequence", reply(7, 8, ourData), f.target, true, false, 32},
        {"other source", reply(7, 9, ourData), f.otherHost, true, false, 32},
        {"changed data, its checksum right", reply(7, 9, changed), f.target, true, false, 32},
        {"short echo of our data", reply(7, 9, Bytes(ourData.begin(), ourData.begin() + 16)), f.target, true, true, 16},
        {"more data than we sent", reply(7, 9, longer), f.target, true, false, 33},
        {"our own request looped back", f.received(f.message(f.requestType, 7, 9, ourData)), f.target, false, false, 0},
        {"shorter than a header", Bytes{f.replyType, 0, 0, 0}, f.target, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = f.parseReply(c.bytes);
        // ASSERT leaves the whole test at the first mismatch, so the cases after it do not run.
        // The code below relies on this check before it reads `parsed`.
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (!parsed) continue;
        EXPECT_EQ(parsed->data.size(), c.dataSize);
        EXPECT_EQ(answers(*parsed, c.source, expected), c.answers);
        // IPv6's hop limit comes with the socket's control data, not in the packet.
        EXPECT_EQ(parsed->ttl.has_value(), f.ttlInPacket);
    }
}

TEST_P(EachFamily, AnErrorsQuotedRequestIsRead) {
    const Family& f = GetParam();
    const Bytes request = f.request(7, 9, ourData);
    // Type, code, checksum, identifier and sequence fill exactly 8 bytes, so this shortest quote
    // still identifies the request. Cutting it to 4 loses identifier and sequence, and parsing
    // must then fail.
    const Bytes first8(request.begin(), request.begin() + 8);
    const std::uint8_t icmp = 1, udp = 17;
    const struct {
        const char* name;
        Bytes bytes;
        bool parses;
        std::uint8_t type, code;
    } cases[] = {
        {"unreachable, whole request quoted", f.error(f.unreachableType, f.unreachableCode, request, icmp), true,
         f.unreachableType, f.unreachableCode},
        {"time exceeded, first 8 bytes quoted", f.error(f.timeExceededType, 0, first8, icmp), true,
         f.timeExceededType, 0},
        {"quoted packet is UDP", f.error(f.unreachableType, f.unreachableCode, first8, udp), false, 0, 0},
        {"quoted request cut short",
         f.error(f.unreachableType, f.unreachableCode, Bytes(first8.begin(), first8.begin() + 4), icmp), false, 0, 0},
        {"quoted packet is a reply", f.error(f.unreachableType, f.unreachableCode, f.message(f.replyType, 7, 9, {}), icmp),
         false, 0, 0},
        {"redirect is not an error of ours", f.error(f.redirectType, 1, first8, icmp), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = f.parseError(c.bytes);
        ASSERT_EQ(e.has_value(), c.parses);
        if (!e) continue;
        EXPECT_EQ(e->type, c.type);
        EXPECT_EQ(e->code, c.code);
        EXPECT_EQ(e->identifier, 7);
        EXPECT_EQ(e->sequence, 9);
        // Both error builders leave bytes 4 to 7 zero in these cases, so no MTU may be reported.
        EXPECT_EQ(e->mtu, 0u);
        EXPECT_EQ(e->destinationAddress, f.quotedDestination);
        // The IPv4 offender is the source address of the outer IP header. IPv4 results also carry
        // both addresses as 32-bit values in network order, which must agree with the address
        // objects.
        if (f.offender) {
            EXPECT_EQ(e->offenderAddress, *f.offender);
            EXPECT_EQ(e->offender, f.offender->v4NetworkOrder());
            EXPECT_EQ(e->destination, f.quotedDestination.v4NetworkOrder());
        } else {
            EXPECT_TRUE(isUnspecified(e->offenderAddress)) << "the sender comes with the socket's address";
        }
    }
}

TEST_P(EachFamily, TheErrorQueuesQuoteIsTheRequestItself) {
    const Family& f = GetParam();
    const auto q = f.parseQuoted(f.request(0x4321, 3, ourData));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->identifier, 0x4321);
    EXPECT_EQ(q->sequence, 3);
    // The other family's request has the same layout and differs in its type byte, so it must be
    // refused by type.
    EXPECT_FALSE(f.parseQuoted(f.otherFamilysRequest(0x4321, 3, ourData)));
    EXPECT_FALSE(f.parseQuoted(f.message(f.replyType, 1, 1, {})));
    EXPECT_FALSE(f.parseQuoted(Bytes{f.requestType, 0, 0}));
}

// The generator returns the family name as the test suffix, for example `/IPv6`. GoogleTest allows
// only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(IcmpPacket, EachFamily, ::testing::Values(V4, V6),
                         [](const auto& info) { return std::string(info.param.name); });

// What only IPv4 has: the two kinds of socket, the checksum, the IP header's protocol.
TEST(EchoReply, IPv4SocketsAndChecksumsDecideWhatParses) {
    Bytes corrupt = echo(EchoReplyType, 7, 9, ourData);
    // Offset 20 is byte 12 of the payload. It is flipped after the checksum was written, so the
    // sum no longer fits.
    corrupt[20] ^= 0x01;
    // The 4-byte datagram has a reply's type and a sum that checks out, as 0x0000 + 0xffff
    // complements to 0, so only its length can rule it out. The non-ICMP case is a good reply
    // whose IP header says protocol 17.
    const struct {
        const char* name;
        Bytes bytes;
        bool withIpHeader, parses;
    } cases[] = {
        {"datagram reply", echo(EchoReplyType, 7, 9, ourData), false, true},
        {"raw reply", V4.received(echo(EchoReplyType, 7, 9, ourData)), true, true},
        {"bad checksum", V4.received(corrupt), true, false},
        {"not ICMP", concat(ipHeader(40, "127.0.0.3", "127.0.0.1", 64, 17), echo(EchoReplyType, 7, 9, ourData)), true,
         false},
        {"datagram shorter than a header", Bytes{0, 0, 0xff, 0xff}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseEchoReply(c.bytes, c.withIpHeader);
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (parsed) {
            // A datagram socket delivers no IP header, so there is no TTL to read from the bytes.
            EXPECT_EQ(parsed->ttl.has_value(), c.withIpHeader);
        }
    }
}

// What only IPv6 has: zones, the same bytes read as IPv4, codes other than 0.
TEST(Icmpv6EchoReply, ZonesFamiliesAndCodesDecideWhatAnswers) {
    const Expectation expected{7, 9, v6("2001:db8::3"), ourData};
    // The first two cases hold the same packet and differ only in the source: a zone the target
    // lacks does not stop a match, but another address family does. The last two fail in the
    // parser, before any source is compared.
    const struct {
        const char* name;
        Bytes bytes;
        IpAddress source;
        bool parses, answers;
    } cases[] = {
        {"with the zone of the interface it came in on", echo6(v6::EchoReplyType, 7, 9, ourData),
         IpAddress::v6(v6("2001:db8::3").bytes, 1), true, true},
        {"the same bytes as IPv4", echo6(v6::EchoReplyType, 7, 9, ourData),
         IpAddress::v4(v6("2001:db8::3").v4NetworkOrder()), true, false},
        {"an IPv4 reply's type", echo6(EchoReplyType, 7, 9, ourData), v6("2001:db8::3"), false, false},
        {"a code other than 0", [] { Bytes b = echo6(v6::EchoReplyType, 7, 9, ourData); b[1] = 1; return b; }(),
         v6("2001:db8::3"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseEchoReplyV6(c.bytes);
        ASSERT_EQ(parsed.has_value(), c.parses);
        if (parsed) {
            EXPECT_EQ(answers(*parsed, c.source, expected), c.answers);
        }
    }
}

// The ICMPv6 errors beyond those both families have.
TEST(Icmpv6Error, ItsOwnErrorsAreReadAndOthersAreNot) {
    const Bytes request = buildEchoRequestV6(7, 9, ourData);
    const Bytes first8(request.begin(), request.begin() + 8);
    // Identical quotes can be read or refused depending on the outer type: 129 is an echo reply,
    // not an error. An IPv4 request is refused although the quoted header says 58, because its
    // type byte is not ICMPv6's. Cutting to 30 bytes leaves 22 of the quoted header's 40.
    const struct {
        const char* name;
        Bytes bytes;
        bool parses;
        std::uint8_t type, code;
        std::uint32_t mtu;
    } cases[] = {
        {"packet too big carries the MTU", icmpv6Error(2, 0, request, 58, 1280), true, 2, 0, 1280},
        {"parameter problem", icmpv6Error(4, 1, request, 58), true, 4, 1, 0},
        {"quoted IPv4 request", icmpv6Error(1, 3, buildEchoRequest(7, 9, ourData), 58), false, 0, 0, 0},
        {"echo reply is no error", icmpv6Error(129, 0, first8, 58), false, 0, 0, 0},
        {"quoted header cut short", [&] { Bytes b = icmpv6Error(1, 3, first8, 58); b.resize(30); return b; }(), false,
         0, 0, 0},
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
    }
}

TEST(Icmpv6Error, TextsNameTheError) {
    // There are two levels of fallback: type 1 with code 42 keeps the type's wording and adds the
    // code, while the unknown type 200 is described by its numbers alone.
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
    // A std::uint8_t streams as a character, so the casts to int make the failure message show
    // numbers.
    for (const auto& c : cases) EXPECT_EQ(errorTextV6(c.type, c.code), c.text) << int{c.type} << "/" << int{c.code};
}

}  // namespace
}  // namespace quorlan::icmp
