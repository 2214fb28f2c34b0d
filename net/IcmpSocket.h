#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/EchoClocks.h"
#include "net/EchoService.h"
#include "net/IcmpPacket.h"
#include "net/IpAddress.h"

namespace quorlan {

// One non-blocking ICMP or ICMPv6 socket: an unprivileged datagram socket where the
// system allows it, else a raw one. Knows the socket calls; knows nothing of exchanges.
class IcmpSocket {
public:
    // Opens the best socket of `family` this process may have. `rawIdentifier` is the
    // echo identifier used on a raw socket; a datagram socket gets its identifier from
    // the kernel.
    explicit IcmpSocket(std::uint16_t rawIdentifier, IpAddress::Family family = IpAddress::Family::V4);
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    int fd() const { return fd_; }
    IpAddress::Family family() const { return family_; }
    EchoMethod method() const { return method_; }
    std::uint16_t identifier() const { return identifier_; }
    // Why no socket could be opened, and how to fix it; empty when one is open.
    const std::string& unavailableReason() const { return reason_; }

    // Sends one echo request, with the TTL (IPv6: hop limit) `ttl` (0: the system's
    // default); 0 or the errno of the failure. `sent` gets both clocks as read just before
    // the request leaves, so that nothing of ours sits in the round trip.
    int send(const IpAddress& address, std::uint16_t sequence, std::span<const std::uint8_t> payload,
             std::uint8_t ttl, const EchoClocks& clocks, EchoInstant& sent);
    // Asks for room for `bytes` of queued replies; root passes the system's cap.
    void reserveReceiveBuffer(int bytes);

    struct Packet {
        std::optional<icmp::ParsedReply> reply;       // a well-formed echo reply
        std::optional<icmp::QuotedError> error;       // an ICMP error quoting a request
        std::uint32_t source = 0;                     // network order (IPv4)
        IpAddress sourceAddress;                      // either family
        // When the kernel took the packet in (wall clock); none when it gave no stamp.
        std::optional<std::chrono::nanoseconds> received;
    };
    enum class Read { Got, Empty, Failed };
    // Packets one receive call reads at most.
    static constexpr std::size_t BatchSize = 64;
    // Reads what is queued, up to BatchSize packets, in one call, with both clocks as
    // read just before it in `readAt`. Got: `out` describes them (both parts empty for
    // packets that are neither); Empty: nothing queued; Failed: errno is set.
    Read receive(std::vector<Packet>& out, const EchoClocks& clocks, EchoInstant& readAt);
    // Reads one entry of a datagram socket's error queue, with the kernel's stamp of its
    // arrival; raw sockets have none.
    Read receiveError(Packet& out);

private:
    bool openDatagram(int& err);
    bool openRaw(std::uint16_t identifier, int& err);
    void readPacket(const msghdr& msg, std::span<const std::uint8_t> bytes, Packet& packet) const;
    void readQueuedError(msghdr& msg, std::span<const std::uint8_t> bytes, const IpAddress& destination,
                         Packet& out) const;

    IpAddress::Family family_;
    int fd_ = -1;
    EchoMethod method_ = EchoMethod::None;
    std::uint16_t identifier_ = 0;
    std::string reason_;
    // Room for one packet of the error queue, and for each of a batch of the data queue.
    static constexpr std::size_t PacketBytes = 2048;
    static constexpr std::size_t ControlBytes = 128;  // TTL and stamp, with room to spare
    std::array<std::uint8_t, 4096> buffer_{};
    std::vector<std::uint8_t> batchBytes_;
    std::vector<char> batchControl_;
};

// The message shown when neither socket kind can be opened.
std::string echoUnavailableText(int datagramErrno, int rawErrno, const std::string& programPath);

// A socket address of either family, and back.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};
SocketAddress toSocketAddress(const IpAddress& address);
IpAddress fromSocketAddress(const sockaddr_storage& address);

}  // namespace quorlan
