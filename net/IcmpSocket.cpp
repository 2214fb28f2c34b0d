#include "net/IcmpSocket.h"

#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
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
ssize_t receiveMessage(int fd, std::span<std::uint8_t> buffer, sockaddr_in& name,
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

sockaddr_in toSockaddr(std::uint32_t address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    return sa;
}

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

}  // namespace

IcmpSocket::IcmpSocket(std::uint16_t rawIdentifier) {
    int datagramErr = 0;
    if (openDatagram(datagramErr)) return;
    int rawErr = datagramErr;
    if (isRefusal(datagramErr) && openRaw(rawIdentifier, rawErr)) return;
    if (isRefusal(datagramErr) && isRefusal(rawErr))
        reason_ = echoUnavailableText(datagramErr, rawErr, programPath());
    else
        reason_ = std::string("Quorlan cannot open an ICMP socket: ") + std::strerror(rawErr) + ".";
}

IcmpSocket::~IcmpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool IcmpSocket::openDatagram(int& err) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        err = errno;
        return false;
    }
    // Binding to port 0 makes the kernel choose the echo identifier now, so we can read
    // it; it rewrites every request's identifier to this port and filters replies by it.
    sockaddr_in local = toSockaddr(htonl(INADDR_ANY));
    socklen_t len = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        err = errno;
        ::close(fd);
        return false;
    }
    setOption(fd, SOL_IP, IP_RECVTTL, 1);
    // Without IP_RECVERR the kernel drops ICMP errors for unconnected datagram sockets.
    setOption(fd, SOL_IP, IP_RECVERR, 1);
    askForTimestamps(fd);
    sizeReceiveBuffer(fd, ReceiveBufferBytes);
    fd_ = fd;
    method_ = EchoMethod::DatagramSocket;
    identifier_ = ntohs(local.sin_port);
    return true;
}

bool IcmpSocket::openRaw(std::uint16_t identifier, int& err) {
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        err = errno;
        return false;
    }
    // A raw socket gets a copy of every ICMP packet of the namespace; let the kernel drop
    // the types we never read (our own requests on loopback among them).
    icmp_filter filter{};
    filter.data = ~((1u << icmp::EchoReplyType) | (1u << icmp::DestUnreachableType) |
                    (1u << icmp::SourceQuenchType) | (1u << icmp::TimeExceededType) |
                    (1u << icmp::ParameterProblemType));
    (void)setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    attachIdentifierFilter(fd, identifier);
    askForTimestamps(fd);
    sizeReceiveBuffer(fd, ReceiveBufferBytes);
    fd_ = fd;
    method_ = EchoMethod::RawSocket;
    identifier_ = identifier;
    return true;
}

int IcmpSocket::send(std::uint32_t address, std::uint16_t sequence,
                     std::span<const std::uint8_t> payload, std::uint8_t ttl, const EchoClocks& clocks,
                     EchoInstant& sent) {
    auto packet = icmp::buildEchoRequest(identifier_, sequence, payload);
    sockaddr_in to = toSockaddr(address);
    iovec iov{packet.data(), packet.size()};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // The TTL rides with this one packet, so that probes of other TTLs and the monitor's
    // echoes share the socket meanwhile.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    if (ttl != 0) {
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_TTL;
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
    std::array<sockaddr_in, BatchSize> from{};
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

    const bool raw = method_ == EchoMethod::RawSocket;
    out.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const msghdr& msg = msgs[i].msg_hdr;
        Packet& packet = out[i];
        packet.source = from[i].sin_addr.s_addr;
        // A packet larger than our buffer is not one of ours.
        if (msg.msg_flags & MSG_TRUNC) continue;
        const std::span<const std::uint8_t> bytes(batchBytes_.data() + i * PacketBytes, msgs[i].msg_len);
        packet.reply = icmp::parseEchoReply(bytes, raw);
        packet.received = receiveTimestamp(msg);
        if (packet.reply && !raw) {
            for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c;
                 c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(c))) {
                if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                    int ttl;
                    std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                    packet.reply->ttl = static_cast<std::uint8_t>(ttl);
                }
            }
        }
        if (!packet.reply && raw) packet.error = icmp::parseIcmpError(bytes);
    }
    return Read::Got;
}

IcmpSocket::Read IcmpSocket::receiveError(Packet& out) {
    out = Packet{};
    if (method_ != EchoMethod::DatagramSocket) return Read::Empty;
    sockaddr_in original{};
    alignas(cmsghdr) std::array<char, 512> control{};
    msghdr msg{};
    const ssize_t n = receiveMessage(fd_, buffer_, original, control, MSG_ERRQUEUE | MSG_DONTWAIT, msg);
    if (n < 0) return failedRead();

    out.received = receiveTimestamp(msg);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err ee;
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        if (ee.ee_origin != SO_EE_ORIGIN_ICMP) continue;
        auto quoted = icmp::parseQuotedRequest(
            std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)));
        if (!quoted) continue;
        quoted->type = ee.ee_type;
        quoted->code = ee.ee_code;
        quoted->destination = original.sin_addr.s_addr;
        if (c->cmsg_len >= CMSG_LEN(sizeof ee + sizeof(sockaddr_in))) {
            sockaddr_in offender;
            std::memcpy(&offender, CMSG_DATA(c) + sizeof ee, sizeof offender);
            if (offender.sin_family == AF_INET) quoted->offender = offender.sin_addr.s_addr;
        }
        out.error = quoted;
    }
    return Read::Got;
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
