#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/IpAddress.h"

// ICMP echo packets as bytes: building requests and reading what comes back. Pure
// functions, no sockets, so every case can be fed from a test.
namespace quorlan::icmp {

inline constexpr std::uint8_t EchoReplyType = 0;
inline constexpr std::uint8_t DestUnreachableType = 3;
inline constexpr std::uint8_t SourceQuenchType = 4;
inline constexpr std::uint8_t EchoRequestType = 8;
inline constexpr std::uint8_t TimeExceededType = 11;
inline constexpr std::uint8_t ParameterProblemType = 12;
inline constexpr std::size_t HeaderSize = 8;

// ICMPv6 (RFC 4443). Both socket kinds deliver it from the ICMPv6 header on, and the
// kernel computes and verifies its checksum, which covers a pseudo-header of addresses.
namespace v6 {
inline constexpr std::uint8_t DestUnreachableType = 1;
inline constexpr std::uint8_t PacketTooBigType = 2;
inline constexpr std::uint8_t TimeExceededType = 3;
inline constexpr std::uint8_t ParameterProblemType = 4;
inline constexpr std::uint8_t EchoRequestType = 128;
inline constexpr std::uint8_t EchoReplyType = 129;
}  // namespace v6

// RFC 1071 one's complement sum, as stored in the packet (network order bytes).
std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes);

// Type 8 request with identifier, sequence, payload and a valid checksum.
std::vector<std::uint8_t> buildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                           std::span<const std::uint8_t> payload);

// Type 128 request with identifier, sequence and payload; the checksum is left to the
// kernel.
std::vector<std::uint8_t> buildEchoRequestV6(std::uint16_t identifier, std::uint16_t sequence,
                                             std::span<const std::uint8_t> payload);

// An echo reply as read. `ttl` is known only when the bytes began with the IP header.
struct ParsedReply {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::optional<std::uint8_t> ttl;
    std::span<const std::uint8_t> data;  // the echoed bytes, a view into the input
};

// Reads a type 0 reply with a valid checksum. `withIpHeader`: raw sockets deliver the IP
// header in front, datagram sockets do not. Anything else reads as nothing.
std::optional<ParsedReply> parseEchoReply(std::span<const std::uint8_t> bytes, bool withIpHeader);
// Reads a type 129 reply (no IP header on either socket kind; the hop limit comes apart).
std::optional<ParsedReply> parseEchoReplyV6(std::span<const std::uint8_t> bytes);

// What an exchange waits for.
struct Expectation {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    IpAddress address;
    std::span<const std::uint8_t> payload;
};

// The same host: the same family and bytes, and the same zone where both name one (a
// reply's source carries its interface's zone whether or not we gave one).
bool sameHost(const IpAddress& a, const IpAddress& b);
// All zero: 0.0.0.0 or ::, which stands for "not known" where an address is told.
bool isUnspecified(const IpAddress& address);

// True when the reply answers this exchange: same identifier and sequence, from the
// address we sent to, and its data equal to ours over the length echoed. A short echo
// still counts (with its real size, which callers test); differing bytes mean a corrupt
// or foreign reply and never count.
bool answers(const ParsedReply& reply, const IpAddress& source, const Expectation& expected);

// An ICMP error that quotes one of our echo requests.
struct QuotedError {
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint32_t offender = 0;     // who sent the error, network order (IPv4)
    std::uint32_t destination = 0;  // where the quoted request was going, network order (IPv4)
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    IpAddress offenderAddress;      // either family; all zero when unknown
    IpAddress destinationAddress;   // either family
    std::uint32_t mtu = 0;          // ICMPv6 packet too big: the link's MTU
};

// Reads a whole IP packet (as a raw socket delivers it) carrying an ICMP destination
// unreachable, time exceeded, parameter problem or source quench that quotes an echo
// request: the quoted IP header plus the first 8 bytes of the request.
std::optional<QuotedError> parseIcmpError(std::span<const std::uint8_t> bytes);

// Reads the quoted request the error queue of a datagram socket returns (ICMP header
// first, no IP header): its identifier and sequence. Other fields stay 0.
std::optional<QuotedError> parseQuotedRequest(std::span<const std::uint8_t> bytes);

// Reads an ICMPv6 destination unreachable, packet too big, time exceeded or parameter
// problem (as a raw socket delivers it, from the ICMPv6 header on) that quotes an echo
// request: the quoted IPv6 header, then the request. The offender is the packet's
// sender, which the caller knows.
std::optional<QuotedError> parseIcmpv6Error(std::span<const std::uint8_t> bytes);

// Reads the quoted request the error queue of an ICMPv6 datagram socket returns.
std::optional<QuotedError> parseQuotedRequestV6(std::span<const std::uint8_t> bytes);

// "Destination host unreachable" and the like, for an ICMP type and code.
std::string errorText(std::uint8_t type, std::uint8_t code);
// The same for ICMPv6: "Destination address unreachable", "Hop limit exceeded in transit".
std::string errorTextV6(std::uint8_t type, std::uint8_t code);

}  // namespace quorlan::icmp
