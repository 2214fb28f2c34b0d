#include "net/IcmpSocket.h"

#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <span>

#include "net/ReceiveTimestamp.h"

namespace quorlan {

namespace {

// These mean "this kind of socket is not for us here", so the other kind may still work.
bool isRefusal(int err) {
    return err == EACCES || err == EPERM || err == EAFNOSUPPORT || err == EPROTONOSUPPORT;
}

std::string programPath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("<path of the quorlan program>") : path.string();
}

// One recvmsg into `buffer`, with the sender (or, from the error queue, the original
// destination) in `name` and the ancillary data in `control`; `msg` describes what came.
// Returns what recvmsg returned, retried on EINTR.
ssize_t receiveMessage(int fd, std::span<std::uint8_t> buffer, sockaddr_storage& name,
                       std::span<char> control, int flags, msghdr& msg) {
    iovec iov{buffer.data(), buffer.size()};
    msg = msghdr{};
    msg.msg_name = &name;
    msg.msg_namelen = sizeof name;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t n;
    do n = ::recvmsg(fd, &msg, flags);
    while (n < 0 && errno == EINTR);
    msg.msg_iov = nullptr;  // `iov` ends here
    msg.msg_iovlen = 0;
    return n;
}

// After a failed recvmsg: an empty queue is no failure.
IcmpSocket::Read failedRead() {
    return errno == EAGAIN || errno == EWOULDBLOCK ? IcmpSocket::Read::Empty : IcmpSocket::Read::Failed;
}

void setOption(int fd, int level, int name, int value) {
    // Best effort: without these we lose the TTL or early errors, not the echo itself.
    (void)setsockopt(fd, level, name, &value, sizeof value);
}

// With thousands of echoes in flight, replies arrive faster than one loop turn reads
// them; an overflowing receive buffer drops them silently (only /proc/net/icmp's or
// /proc/net/raw's drops column shows it). Root may pass the rmem_max cap; anyone else
// gets what the cap allows. The service asks for more when its rate needs it.
constexpr int ReceiveBufferBytes = 4 << 20;

void sizeReceiveBuffer(int fd, int bytes) {
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return;
    setOption(fd, SOL_SOCKET, SO_RCVBUF, bytes);
}

// The kernel's receive stamp removes the wait for the loop from every round trip: under
// load that wait reaches milliseconds, where the link takes microseconds.
void askForTimestamps(int fd) { setOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1); }

bool isV6(IpAddress::Family family) { return family == IpAddress::Family::V6; }

// Another program's ping flood would otherwise fill our receive buffer with its replies
// until ours are dropped. The kernel runs this on each packet, from the IP header on:
// echo replies pass only with our identifier; the error types ICMP_FILTER lets by pass.
void attachIdentifierFilter(int fd, std::uint16_t identifier) {
    sock_filter code[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                    // X = IP header length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                     // A = ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, icmp::EchoReplyType, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                     // A = identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 2),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    // Best effort: without it we still match in user space, only with more wake-ups.
    (void)setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

// The same for ICMPv6, whose raw sockets hand the filter the packet from the ICMPv6
// header on.
void attachIdentifierFilterV6(int fd, std::uint16_t identifier) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),                     // A = ICMPv6 type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, icmp::v6::EchoReplyType, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),                     // A = identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 2),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    (void)setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

// Lets through only echo replies and the errors that may quote our requests.
void filterIcmpTypes(int fd, IpAddress::Family family) {
    if (isV6(family)) {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        for (const std::uint8_t type : {icmp::v6::EchoReplyType, icmp::v6::DestUnreachableType,
                                        icmp::v6::PacketTooBigType, icmp::v6::TimeExceededType,
                                        icmp::v6::ParameterProblemType})
            ICMP6_FILTER_SETPASS(type, &filter);
        (void)setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        return;
    }
    icmp_filter filter{};
    filter.data = ~((1u << icmp::EchoReplyType) | (1u << icmp::DestUnreachableType) |
                    (1u << icmp::SourceQuenchType) | (1u << icmp::TimeExceededType) |
                    (1u << icmp::ParameterProblemType));
    (void)setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
}

// The hop count of each reply (TTL or hop limit), and errors queued for a datagram socket.
void askForHopsAndErrors(int fd, IpAddress::Family family) {
    if (isV6(family)) {
        setOption(fd, SOL_IPV6, IPV6_RECVHOPLIMIT, 1);
        setOption(fd, SOL_IPV6, IPV6_RECVERR, 1);
        return;
    }
    setOption(fd, SOL_IP, IP_RECVTTL, 1);
    setOption(fd, SOL_IP, IP_RECVERR, 1);
}

std::optional<std::uint8_t> hopCount(const msghdr& msg) {
    std::optional<std::uint8_t> hops;
    for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(c))) {
        const bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_TTL;
        const bool v6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_HOPLIMIT;
        if ((v4 || v6) && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int value;
            std::memcpy(&value, CMSG_DATA(c), sizeof value);
            hops = static_cast<std::uint8_t>(value);
        }
    }
    return hops;
}

}  // namespace

SocketAddress toSocketAddress(const IpAddress& address) {
    SocketAddress out;
    if (address.isV6()) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        std::memcpy(&sa.sin6_addr, address.bytes.data(), 16);
        sa.sin6_scope_id = address.scopeId;
        std::memcpy(&out.storage, &sa, sizeof sa);
        out.length = sizeof sa;
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = address.v4NetworkOrder();
        std::memcpy(&out.storage, &sa, sizeof sa);
        out.length = sizeof sa;
    }
    return out;
}

IpAddress fromSocketAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 sa;
        std::memcpy(&sa, &address, sizeof sa);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &sa.sin6_addr, 16);
        return IpAddress::v6(bytes, sa.sin6_scope_id);
    }
    sockaddr_in sa;
    std::memcpy(&sa, &address, sizeof sa);
    return IpAddress::v4(address.ss_family == AF_INET ? sa.sin_addr.s_addr : 0);
}

IcmpSocket::IcmpSocket(std::uint16_t rawIdentifier, IpAddress::Family family) : family_(family) {
    int datagramErr = 0;
    if (openDatagram(datagramErr)) return;
    int rawErr = datagramErr;
    if (isRefusal(datagramErr) && openRaw(rawIdentifier, rawErr)) return;
    if (isV6(family) && datagramErr == EAFNOSUPPORT && rawErr == EAFNOSUPPORT)
        reason_ = std::string("This system has no IPv6: ") + std::strerror(EAFNOSUPPORT) + ".";
    else if (isRefusal(datagramErr) && isRefusal(rawErr))
        reason_ = echoUnavailableText(datagramErr, rawErr, programPath());
    else
        reason_ = std::string("Quorlan cannot open an ") + (isV6(family) ? "ICMPv6" : "ICMP") +
                  " socket: " + std::strerror(rawErr) + ".";
}

IcmpSocket::~IcmpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool IcmpSocket::openDatagram(int& err) {
    const int domain = isV6(family_) ? AF_INET6 : AF_INET;
    const int protocol = isV6(family_) ? IPPROTO_ICMPV6 : IPPROTO_ICMP;
    const int fd = ::socket(domain, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        err = errno;
        return false;
    }
    // Binding to port 0 makes the kernel choose the echo identifier now, so we can read
    // it; it rewrites every request's identifier to this port and filters replies by it.
    IpAddress any;
    any.family = family_;
    SocketAddress local = toSocketAddress(any);
    socklen_t len = sizeof local.storage;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local.storage), local.length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local.storage), &len) != 0) {
        err = errno;
        ::close(fd);
        return false;
    }
    // Without RECVERR the kernel drops ICMP errors for unconnected datagram sockets.
    askForHopsAndErrors(fd, family_);
    askForTimestamps(fd);
    sizeReceiveBuffer(fd, ReceiveBufferBytes);
    fd_ = fd;
    method_ = EchoMethod::DatagramSocket;
    // The port sits at the same place in both families' socket addresses.
    identifier_ = ntohs(reinterpret_cast<const sockaddr_in*>(&local.storage)->sin_port);
    return true;
}

bool IcmpSocket::openRaw(std::uint16_t identifier, int& err) {
    const int domain = isV6(family_) ? AF_INET6 : AF_INET;
    const int protocol = isV6(family_) ? IPPROTO_ICMPV6 : IPPROTO_ICMP;
    const int fd = ::socket(domain, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        err = errno;
        return false;
    }
    // A raw socket gets a copy of every ICMP packet of the namespace; let the kernel drop
    // the types we never read (our own requests on loopback among them).
    filterIcmpTypes(fd, family_);
    if (isV6(family_)) {
        attachIdentifierFilterV6(fd, identifier);
        // Only the hop limit: errors come in as packets, and RECVERR would bring each twice.
        setOption(fd, SOL_IPV6, IPV6_RECVHOPLIMIT, 1);
    } else {
        attachIdentifierFilter(fd, identifier);
    }
    askForTimestamps(fd);
    sizeReceiveBuffer(fd, ReceiveBufferBytes);
    fd_ = fd;
    method_ = EchoMethod::RawSocket;
    identifier_ = identifier;
    return true;
}

int IcmpSocket::send(const IpAddress& address, std::uint16_t sequence,
                     std::span<const std::uint8_t> payload, std::uint8_t ttl, const EchoClocks& clocks,
                     EchoInstant& sent) {
    if (address.family != family_) return EAFNOSUPPORT;
    auto packet = isV6(family_) ? icmp::buildEchoRequestV6(identifier_, sequence, payload)
                                : icmp::buildEchoRequest(identifier_, sequence, payload);
    SocketAddress to = toSocketAddress(address);
    iovec iov{packet.data(), packet.size()};
    msghdr msg{};
    msg.msg_name = &to.storage;
    msg.msg_namelen = to.length;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // The TTL rides with this one packet, so that probes of other TTLs and the monitor's
    // echoes share the socket meanwhile.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    if (ttl != 0) {
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = isV6(family_) ? IPPROTO_IPV6 : IPPROTO_IP;
        c->cmsg_type = isV6(family_) ? IPV6_HOPLIMIT : IP_TTL;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        const int value = ttl;
        std::memcpy(CMSG_DATA(c), &value, sizeof value);
    }
    for (;;) {
        sent = readClocks(clocks);
        const ssize_t n = ::sendmsg(fd_, &msg, 0);
        if (n >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

void IcmpSocket::reserveReceiveBuffer(int bytes) {
    if (fd_ >= 0) sizeReceiveBuffer(fd_, std::max(bytes, ReceiveBufferBytes));
}

IcmpSocket::Read IcmpSocket::receive(std::vector<Packet>& out, const EchoClocks& clocks,
                                     EchoInstant& readAt) {
    out.clear();
    if (batchBytes_.empty()) {
        batchBytes_.resize(BatchSize * PacketBytes);
        batchControl_.resize(BatchSize * ControlBytes);
    }
    std::array<mmsghdr, BatchSize> msgs{};
    std::array<iovec, BatchSize> iovs{};
    std::array<sockaddr_storage, BatchSize> from{};
    for (std::size_t i = 0; i < BatchSize; ++i) {
        iovs[i] = {batchBytes_.data() + i * PacketBytes, PacketBytes};
        msghdr& m = msgs[i].msg_hdr;
        m.msg_name = &from[i];
        m.msg_namelen = sizeof from[i];
        m.msg_iov = &iovs[i];
        m.msg_iovlen = 1;
        m.msg_control = batchControl_.data() + i * ControlBytes;
        m.msg_controllen = ControlBytes;
    }
    int n;
    readAt = readClocks(clocks);
    do n = ::recvmmsg(fd_, msgs.data(), BatchSize, MSG_DONTWAIT, nullptr);
    while (n < 0 && errno == EINTR);
    if (n < 0) return failedRead();
    if (n == 0) return Read::Empty;

    out.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const msghdr& msg = msgs[i].msg_hdr;
        Packet& packet = out[i];
        packet.sourceAddress = fromSocketAddress(from[i]);
        if (packet.sourceAddress.isV4()) packet.source = packet.sourceAddress.v4NetworkOrder();
        // A packet larger than our buffer is not one of ours.
        if (msg.msg_flags & MSG_TRUNC) continue;
        readPacket(msg, std::span<const std::uint8_t>(batchBytes_.data() + i * PacketBytes, msgs[i].msg_len), packet);
    }
    return Read::Got;
}

void IcmpSocket::readPacket(const msghdr& msg, std::span<const std::uint8_t> bytes, Packet& packet) const {
    const bool raw = method_ == EchoMethod::RawSocket;
    packet.received = receiveTimestamp(msg);
    if (isV6(family_)) {
        packet.reply = icmp::parseEchoReplyV6(bytes);
        if (packet.reply) packet.reply->ttl = hopCount(msg);
        if (!packet.reply && raw) {
            packet.error = icmp::parseIcmpv6Error(bytes);
            if (packet.error) packet.error->offenderAddress = packet.sourceAddress;
        }
        return;
    }
    packet.reply = icmp::parseEchoReply(bytes, raw);
    if (packet.reply && !raw) packet.reply->ttl = hopCount(msg);
    if (!packet.reply && raw) packet.error = icmp::parseIcmpError(bytes);
}

IcmpSocket::Read IcmpSocket::receiveError(Packet& out) {
    out = Packet{};
    if (method_ != EchoMethod::DatagramSocket) return Read::Empty;
    sockaddr_storage original{};
    alignas(cmsghdr) std::array<char, 512> control{};
    msghdr msg{};
    const ssize_t n = receiveMessage(fd_, buffer_, original, control, MSG_ERRQUEUE | MSG_DONTWAIT, msg);
    if (n < 0) return failedRead();
    out.received = receiveTimestamp(msg);
    readQueuedError(msg, std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)),
                    fromSocketAddress(original), out);
    return Read::Got;
}

// An error-queue entry: the extended error in the control data, the quoted request as
// the bytes, the request's destination as the message's name.
void IcmpSocket::readQueuedError(msghdr& msg, std::span<const std::uint8_t> bytes, const IpAddress& destination,
                                 Packet& out) const {
    const bool v6 = isV6(family_);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        const bool ours = v6 ? c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR
                             : c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
        sock_extended_err ee;
        if (!ours || c->cmsg_len < CMSG_LEN(sizeof ee)) continue;
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        if (ee.ee_origin != (v6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP)) continue;
        auto quoted = v6 ? icmp::parseQuotedRequestV6(bytes) : icmp::parseQuotedRequest(bytes);
        if (!quoted) continue;
        quoted->type = ee.ee_type;
        quoted->code = ee.ee_code;
        if (v6 && ee.ee_type == icmp::v6::PacketTooBigType) quoted->mtu = ee.ee_info;
        quoted->destinationAddress = destination;
        if (!v6) quoted->destination = destination.v4NetworkOrder();
        // SO_EE_OFFENDER: the address that sent the error follows the extended error.
        const std::size_t offenderSize = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (c->cmsg_len >= CMSG_LEN(sizeof ee + offenderSize)) {
            sockaddr_storage offender{};
            std::memcpy(&offender, CMSG_DATA(c) + sizeof ee, offenderSize);
            if (offender.ss_family == (v6 ? AF_INET6 : AF_INET)) {
                quoted->offenderAddress = fromSocketAddress(offender);
                if (!v6) quoted->offender = quoted->offenderAddress.v4NetworkOrder();
            }
        }
        out.error = quoted;
    }
}

std::string echoUnavailableText(int datagramErrno, int rawErrno, const std::string& path) {
    return std::string("Quorlan may not send ICMP echo requests on this system (ping socket: ") +
           std::strerror(datagramErrno) + "; raw socket: " + std::strerror(rawErrno) +
           ").\nTo fix it, either give the program the raw-socket capability:\n"
           "    sudo setcap cap_net_raw+ep " + path +
           "\nor allow ping sockets for every group:\n"
           "    sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"";
}

}  // namespace quorlan
