/*
 * Converts echo requests to bytes, and received bytes to replies or quoted errors, checking
 * lengths first so that a truncated or foreign packet ends as nullopt. IPv4 input with a header
 * passes through parseIpHeader, which cuts out the body; ICMPv6 input starts at its own header.
 * Errors are peeled in layers, and the innermost parser creates the QuotedError that the outer one
 * completes. A parsed reply then goes to answers, which matches it to an exchange. No state is
 * kept between calls, but a ParsedReply points into the caller's bytes and must not outlive them.
 */
#include "net/IcmpPacket.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quorlan::icmp {

namespace {

constexpr std::uint8_t IcmpProtocol = 1;

// Big-endian read without a bounds check: the caller must know that at + 1 is inside the span.
// Bytes 0x12 0x34 give 0x1234.
std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// Addresses stay in network order: the bytes as they stand, read as one word.
std::uint32_t readAddress(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t a;
    // Copied rather than cast, because the offset need not be aligned for a 32-bit read.
    std::memcpy(&a, b.data() + at, sizeof a);
    return a;
}

struct IpView {
    std::uint8_t ttl = 0;
    std::uint8_t protocol = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::span<const std::uint8_t> body;  // after the header, clipped to the total length
};

std::optional<IpView> parseIpHeader(std::span<const std::uint8_t> b) {
    if (b.size() < 20 || (b[0] >> 4) != 4) return std::nullopt;
    // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24, with 4 bytes
    // of options.
    const std::size_t headerLength = std::size_t{b[0] & 0x0fu} * 4;
    // Besides rejecting bad headers, this keeps the clamp below valid, as its lower bound may not
    // exceed its upper one.
    if (headerLength < 20 || headerLength > b.size()) return std::nullopt;
    // An error quotes only the start of the original packet, so its total length may
    // exceed what we hold; clip to what is there.
    const std::size_t total = std::clamp<std::size_t>(read16(b, 2), headerLength, b.size());
    IpView v;
    v.ttl = b[8];
    v.protocol = b[9];
    v.source = readAddress(b, 12);
    v.destination = readAddress(b, 16);
    // The clamp keeps total at or above headerLength, so the subtraction cannot wrap. With a
    // 20-byte header, a stated total of 84 and 48 bytes held, the body is 28 bytes; bytes past the
    // stated total are left out.
    v.body = b.subspan(headerLength, total - headerLength);
    return v;
}

bool isErrorType(std::uint8_t type) {
    return type == DestUnreachableType || type == TimeExceededType ||
           type == ParameterProblemType || type == SourceQuenchType;
}

}  // namespace

std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes) {
    // 32 bits collect the carries for folding at the end; 65,537 words of 0xffff still fit, more
    // than an IP packet can hold.
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
    while (sum >> 16) sum = (sum & 0xffffu) + (sum >> 16);
    // For example, 0xffff + 0x0002 = 0x10001, which folds to 0x0002 and is returned as 0xfffd.
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> buildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                           std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> p(HeaderSize + payload.size());
    p[0] = EchoRequestType;
    p[1] = 0;
    p[4] = static_cast<std::uint8_t>(identifier >> 8);
    p[5] = static_cast<std::uint8_t>(identifier);
    p[6] = static_cast<std::uint8_t>(sequence >> 8);
    p[7] = static_cast<std::uint8_t>(sequence);
    std::copy(payload.begin(), payload.end(), p.begin() + HeaderSize);
    // Must come after every other field is written and while bytes 2 and 3 are still zero from the
    // vector's construction, or the receiver's sum would not match.
    const std::uint16_t sum = internetChecksum(p);
    p[2] = static_cast<std::uint8_t>(sum >> 8);
    p[3] = static_cast<std::uint8_t>(sum);
    return p;
}

std::vector<std::uint8_t> buildEchoRequestV6(std::uint16_t identifier, std::uint16_t sequence,
                                             std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> p = buildEchoRequest(identifier, sequence, payload);
    p[0] = v6::EchoRequestType;
    // The sum made by buildEchoRequest covered the IPv4 type and no pseudo-header, so it is
    // cleared.
    p[2] = p[3] = 0;
    return p;
}

std::optional<ParsedReply> parseEchoReply(std::span<const std::uint8_t> bytes, bool withIpHeader) {
    std::span<const std::uint8_t> icmp = bytes;
    std::optional<std::uint8_t> ttl;
    if (withIpHeader) {
        const auto ip = parseIpHeader(bytes);
        if (!ip || ip->protocol != IcmpProtocol) return std::nullopt;
        icmp = ip->body;
        ttl = ip->ttl;
    }
    if (icmp.size() < HeaderSize || icmp[0] != EchoReplyType || icmp[1] != 0) return std::nullopt;
    // A correct packet sums, checksum included, to zero.
    if (internetChecksum(icmp) != 0) return std::nullopt;
    ParsedReply r;
    r.identifier = read16(icmp, 4);
    r.sequence = read16(icmp, 6);
    // Stays empty without an IP header; the socket code then fills it from the control data.
    r.ttl = ttl;
    r.data = icmp.subspan(HeaderSize);
    return r;
}

std::optional<ParsedReply> parseEchoReplyV6(std::span<const std::uint8_t> bytes) {
    // No checksum test here, since the sum needs the addresses, which these bytes do not include.
    if (bytes.size() < HeaderSize || bytes[0] != v6::EchoReplyType || bytes[1] != 0) return std::nullopt;
    ParsedReply r;
    r.identifier = read16(bytes, 4);
    r.sequence = read16(bytes, 6);
    r.data = bytes.subspan(HeaderSize);
    return r;
}

bool sameHost(const IpAddress& a, const IpAddress& b) {
    if (a.family != b.family) return false;
    const std::size_t size = a.isV4() ? 4 : 16;
    if (!std::equal(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(size), b.bytes.begin()))
        return false;
    // Zone 0 matches any zone, so zones 2 and 0 match, as do 0 and 3, but 2 and 3 do not. The
    // relation is therefore not transitive and cannot serve as a container's key equality.
    return a.scopeId == 0 || b.scopeId == 0 || a.scopeId == b.scopeId;
}

bool isUnspecified(const IpAddress& address) {
    return std::all_of(address.bytes.begin(), address.bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool answers(const ParsedReply& reply, const IpAddress& source, const Expectation& expected) {
    if (reply.identifier != expected.identifier || reply.sequence != expected.sequence ||
        !sameHost(source, expected.address))
        return false;
    // Must precede the comparison, which runs over the reply's length and would read past a
    // shorter payload. An empty echo passes.
    if (reply.data.size() > expected.payload.size()) return false;
    return std::equal(reply.data.begin(), reply.data.end(), expected.payload.begin());
}

std::optional<QuotedError> parseIcmpError(std::span<const std::uint8_t> bytes) {
    const auto outer = parseIpHeader(bytes);
    if (!outer || outer->protocol != IcmpProtocol) return std::nullopt;
    const auto icmp = outer->body;
    if (icmp.size() < HeaderSize || !isErrorType(icmp[0])) return std::nullopt;
    // The same header parser serves the quoted packet, whose stated length often exceeds the
    // quote. The least that passes is 8 + 20 + 8 = 36 bytes of ICMP.
    const auto quoted = parseIpHeader(icmp.subspan(HeaderSize));
    if (!quoted || quoted->protocol != IcmpProtocol) return std::nullopt;
    auto request = parseQuotedRequest(quoted->body);
    if (!request) return std::nullopt;
    request->type = icmp[0];
    request->code = icmp[1];
    // The outer source may be a router on the way, so it is kept apart from the quoted
    // destination.
    request->offender = outer->source;
    request->destination = quoted->destination;
    request->offenderAddress = IpAddress::v4(outer->source);
    request->destinationAddress = IpAddress::v4(quoted->destination);
    return request;
}

namespace {

constexpr std::size_t Ipv6HeaderSize = 40;
constexpr std::uint8_t Icmpv6NextHeader = 58;

bool isV6ErrorType(std::uint8_t type) {
    // A range test suffices because the four error types are consecutive, 1 to 4.
    return type >= v6::DestUnreachableType && type <= v6::ParameterProblemType;
}

IpAddress v6At(std::span<const std::uint8_t> b, std::size_t at) {
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), 16, bytes.begin());
    return IpAddress::v6(bytes);
}

std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) {
    // Widened before the shift, since a 16-bit value would promote to signed int and could
    // overflow. Words 0x0000 and 0x05dc give 1500.
    return static_cast<std::uint32_t>(read16(b, at)) << 16 | read16(b, at + 2);
}

}  // namespace

std::optional<QuotedError> parseIcmpv6Error(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < HeaderSize || !isV6ErrorType(bytes[0])) return std::nullopt;
    const auto quoted = bytes.subspan(HeaderSize);
    // Our requests carry no extension headers, so the quoted request follows at once.
    if (quoted.size() < Ipv6HeaderSize || (quoted[0] >> 4) != 6 || quoted[6] != Icmpv6NextHeader)
        return std::nullopt;
    auto request = parseQuotedRequestV6(quoted.subspan(Ipv6HeaderSize));
    if (!request) return std::nullopt;
    request->type = bytes[0];
    request->code = bytes[1];
    // Bytes 4 to 7 hold an MTU only in this type; for the others mtu stays 0.
    if (bytes[0] == v6::PacketTooBigType) request->mtu = read32(bytes, 4);
    // The destination follows 8 fixed bytes and the 16-byte source. The offender stays all zero
    // until the caller sets it.
    request->destinationAddress = v6At(quoted, 24);
    return request;
}

std::optional<QuotedError> parseQuotedRequestV6(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < HeaderSize || bytes[0] != v6::EchoRequestType) return std::nullopt;
    QuotedError e;
    e.identifier = read16(bytes, 4);
    e.sequence = read16(bytes, 6);
    // Set even though no address is known yet, so that an unfilled one reads as :: and not as an
    // IPv4 address.
    e.offenderAddress.family = IpAddress::Family::V6;
    e.destinationAddress.family = IpAddress::Family::V6;
    return e;
}

std::optional<QuotedError> parseQuotedRequest(std::span<const std::uint8_t> bytes) {
    // Eight bytes are enough, as an error may quote no more of the request than its ICMP header.
    if (bytes.size() < HeaderSize || bytes[0] != EchoRequestType) return std::nullopt;
    QuotedError e;
    e.identifier = read16(bytes, 4);
    e.sequence = read16(bytes, 6);
    return e;
}

std::string errorText(std::uint8_t type, std::uint8_t code) {
    // The position is the ICMP code, so the order must not change: code 1 gives "Destination host
    // unreachable", and code 16 falls to the numbered text.
    static constexpr std::array<const char*, 16> unreachable = {
        "Destination net unreachable",
        "Destination host unreachable",
        "Destination protocol unreachable",
        "Destination port unreachable",
        "Fragmentation needed and DF set",
        "Source route failed",
        "Destination net unknown",
        "Destination host unknown",
        "Source host isolated",
        "Destination net prohibited",
        "Destination host prohibited",
        "Destination net unreachable for type of service",
        "Destination host unreachable for type of service",
        "Communication prohibited by filter",
        "Host precedence violation",
        "Precedence cutoff in effect",
    };
    switch (type) {
    case DestUnreachableType:
        if (code < unreachable.size()) return unreachable[code];
        return "Destination unreachable, code " + std::to_string(code);
    case TimeExceededType:
        return code == 1 ? "Fragment reassembly time exceeded" : "Time to live exceeded in transit";
    case ParameterProblemType:
        return "Parameter problem";
    case SourceQuenchType:
        return "Source quench";
    default:
        return "ICMP type " + std::to_string(type) + ", code " + std::to_string(code);
    }
}

// Kept apart from errorText because the numbers overlap: type 3 is destination unreachable in ICMP
// but time exceeded in ICMPv6.
std::string errorTextV6(std::uint8_t type, std::uint8_t code) {
    static constexpr std::array<const char*, 7> unreachable = {
        "No route to destination",
        "Communication with destination administratively prohibited",
        "Beyond scope of source address",
        "Destination address unreachable",
        "Destination port unreachable",
        "Source address failed ingress/egress policy",
        "Reject route to destination",
    };
    switch (type) {
    case v6::DestUnreachableType:
        // Codes 0 to 6 index the table; 7 and above are told by number.
        if (code < unreachable.size()) return unreachable[code];
        return "Destination unreachable, code " + std::to_string(code);
    case v6::PacketTooBigType:
        return "Packet too big";
    case v6::TimeExceededType:
        return code == 1 ? "Fragment reassembly time exceeded" : "Hop limit exceeded in transit";
    case v6::ParameterProblemType:
        return "Parameter problem";
    default:
        return "ICMPv6 type " + std::to_string(type) + ", code " + std::to_string(code);
    }
}

}  // namespace quorlan::icmp
