#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "net/EchoService.h"
#include "net/IcmpPacket.h"

namespace quorlan {

// One non-blocking ICMP socket: an unprivileged datagram socket where the system allows
// it, else a raw one. Knows the socket calls; knows nothing of exchanges.
class IcmpSocket {
public:
    // Opens the best socket this process may have. `rawIdentifier` is the echo identifier
    // used on a raw socket; a datagram socket gets its identifier from the kernel.
    explicit IcmpSocket(std::uint16_t rawIdentifier);
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    int fd() const { return fd_; }
    EchoMethod method() const { return method_; }
    std::uint16_t identifier() const { return identifier_; }
    // Why no socket could be opened, and how to fix it; empty when one is open.
    const std::string& unavailableReason() const { return reason_; }

    // Sends one echo request; 0 or the errno of the failure.
    int send(std::uint32_t address, std::uint16_t sequence, std::span<const std::uint8_t> payload);

    struct Packet {
        std::optional<icmp::ParsedReply> reply;       // a well-formed echo reply
        std::optional<icmp::QuotedError> error;       // an ICMP error quoting a request
        std::uint32_t source = 0;                     // network order
    };
    enum class Read { Got, Empty, Failed };
    // Reads one packet of the data queue. Got: `out` describes it (both parts empty for
    // packets that are neither); Empty: nothing queued; Failed: errno is set.
    Read receive(Packet& out);
    // Reads one entry of a datagram socket's error queue; raw sockets have none.
    Read receiveError(Packet& out);

private:
    bool openDatagram(int& err);
    bool openRaw(std::uint16_t identifier, int& err);

    int fd_ = -1;
    EchoMethod method_ = EchoMethod::None;
    std::uint16_t identifier_ = 0;
    std::string reason_;
    std::array<std::uint8_t, 4096> buffer_{};
};

// The message shown when neither socket kind can be opened.
std::string echoUnavailableText(int datagramErrno, int rawErrno, const std::string& programPath);

}  // namespace quorlan
