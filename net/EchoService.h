#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "net/IpAddress.h"

namespace quorlan {

// A failed echo is data, not an exception.
enum class EchoOutcome {
    Reply,      // a matching echo reply arrived in time
    Timeout,    // nothing matching arrived before the deadline
    IcmpError,  // an ICMP error (unreachable, time exceeded...) quoted our request
    SendError,  // the request could not be sent (no route, ...)
};

// The fields callers read of a reply record.
struct EchoReply {
    std::uint32_t address = 0;      // who replied, network order; 0 for IPv6 (see `from`)
    std::uint32_t status = 0;       // 0 for a reply; nobody reads it
    std::uint32_t roundTripMs = 0;  // whole milliseconds, for the texts that show them
    std::uint32_t roundTripUs = 0;  // microseconds, for the figures
    std::uint16_t dataSize = 0;     // echoed data bytes
    std::uint8_t ttl = 0;           // IPv6: the hop limit
    IpAddress from;                 // who replied, either family
};

struct EchoResult {
    EchoOutcome outcome = EchoOutcome::Timeout;
    EchoReply reply;     // meaningful for Reply
    std::string detail;  // what went wrong, in words, for the other outcomes
    // IcmpError: the error's type and code and who sent it (network order, 0 unknown).
    std::uint8_t icmpType = 0;
    std::uint8_t icmpCode = 0;
    // ICMPv6 errors carry ICMPv6 types and codes; `sentTo` tells the family.
    std::uint32_t reporter = 0;  // IPv4 only
    IpAddress reporterAddress;   // either family; all zero when unknown
    int errorNumber = 0;  // SendError: the errno of the failed send, 0 when there was none
    IpAddress sentTo;     // where the request went
    // IcmpError: from just before the send to the error's arrival, in microseconds.
    std::uint32_t errorRoundTripUs = 0;
};

// One exchange in flight. Destroying it cancels it: its callback never runs afterwards.
class EchoExchange {
public:
    virtual ~EchoExchange() = default;
};

enum class EchoMethod { None, DatagramSocket, RawSocket };

// Sends ICMP echo requests asynchronously on the program's event loop.
class EchoService {
public:
    using Done = std::function<void(const EchoResult&)>;

    virtual ~EchoService() = default;

    // Which socket kind is in use; None when neither could be opened.
    virtual EchoMethod method() const = 0;
    // Why no socket could be opened and how to fix it; empty while a method works.
    virtual std::string unavailableReason() const = 0;

    // The socket kind for one family. IPv6's socket opens on the first IPv6 send; until
    // then this says which kind it would be.
    virtual EchoMethod methodFor(IpAddress::Family family) const {
        (void)family;
        return method();
    }

    // Starts one exchange with `address`. Returns null when no echo socket can be had
    // (the caller reports that); otherwise `done` runs exactly once, on a later turn of
    // the event loop, unless the exchange is destroyed first. An IPv6 address on a host
    // that cannot send ICMPv6 ends in a SendError that says so.
    virtual std::unique_ptr<EchoExchange> send(const IpAddress& address,
                                               std::span<const std::uint8_t> payload,
                                               std::uint32_t timeoutMs, Done done) = 0;

    // As send, with the request's TTL (IPv6: hop limit) set to `ttl` for this one packet, as
    // a trace needs: the router where it runs out answers time exceeded, an IcmpError with
    // its round trip. Null where this service cannot send such a request.
    virtual std::unique_ptr<EchoExchange> sendWithTtl(const IpAddress& address, std::uint8_t ttl,
                                                      std::span<const std::uint8_t> payload,
                                                      std::uint32_t timeoutMs, Done done) {
        (void)address, (void)ttl, (void)payload, (void)timeoutMs, (void)done;
        return nullptr;
    }

    // The echoes a second the caller means to send, so that the receive side can make
    // room for their replies. Nothing by default.
    virtual void expectRate(std::uint32_t echoesPerSecond) { (void)echoesPerSecond; }
};

}  // namespace quorlan
