#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// RFC 1071 one's complement sum, as stored in the packet (network order bytes).
std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes);

// Type 8 request with identifier, sequence, payload and a valid checksum.
std::vector<std::uint8_t> buildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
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

// What an exchange waits for.
struct Expectation {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::uint32_t address = 0;  // network order
    std::span<const std::uint8_t> payload;
};

// True when the reply answers this exchange: same identifier and sequence, from the
// address we sent to, and its data equal to ours over the length echoed. A short echo
// still counts (with its real size, which callers test); differing bytes mean a corrupt
// or foreign reply and never count.
bool answers(const ParsedReply& reply, std::uint32_t source, const Expectation& expected);

// An ICMP error that quotes one of our echo requests.
struct QuotedError {
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint32_t offender = 0;     // who sent the error, network order
    std::uint32_t destination = 0;  // where the quoted request was going, network order
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
};

// Reads a whole IP packet (as a raw socket delivers it) carrying an ICMP destination
// unreachable, time exceeded, parameter problem or source quench that quotes an echo
// request: the quoted IP header plus the first 8 bytes of the request.
std::optional<QuotedError> parseIcmpError(std::span<const std::uint8_t> bytes);

// Reads the quoted request the error queue of a datagram socket returns (ICMP header
// first, no IP header): its identifier and sequence. Other fields stay 0.
std::optional<QuotedError> parseQuotedRequest(std::span<const std::uint8_t> bytes);

// "Destination host unreachable" and the like, for an ICMP type and code.
std::string errorText(std::uint8_t type, std::uint8_t code);

}  // namespace quorlan::icmp
