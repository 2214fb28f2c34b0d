/*
 * Answers Winsock-style questions with POSIX calls: startup fills a byte record, and the other
 * methods give the host name, a name's first IPv4 address and this machine's own address. Nothing
 * is cached, so each call asks the system again. The echo service is held by reference and asked
 * for its method during startup, so it must outlive this object. A failed name or address query
 * comes back as nullopt.
 */
#include "net/PosixNetworkServices.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "net/HostAddress.h"
#include "net/NetworkServices.h"
#include "platform/ReadFile.h"

namespace quorlan {

namespace {

// Stores the low byte first whatever the host's byte order: 65507 (0xFFE3) becomes E3 FF.
void putWord(std::uint8_t* record, std::size_t offset, std::uint16_t value) {
    record[offset] = static_cast<std::uint8_t>(value & 0xFF);
    record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Clearing the whole field first ends the text with a NUL and leaves no old bytes behind it.
// Longer text is cut to size - 1 bytes, so size must be at least 1.
void putText(std::uint8_t* record, std::size_t offset, std::size_t size, const char* text) {
    std::memset(record + offset, 0, size);
    std::memcpy(record + offset, text, std::min(std::strlen(text), size - 1));
}

// The record has only 16 bits for this, so the limit is capped before the cast; a limit of 65536
// would otherwise become 0.
std::uint16_t socketLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65535;
    return static_cast<std::uint16_t>(std::min<rlim_t>(limit.rlim_cur, 65535));
}

std::vector<InterfaceAddress> interfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read. An interface with several IPv4 addresses gives several entries.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        InterfaceAddress a;
        a.interface = i->ifa_name;
        std::memcpy(a.address.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr, 4);
        a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        a.up = (i->ifa_flags & IFF_UP) != 0;
        out.push_back(std::move(a));
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace

const char* PosixNetworkServices::describe(EchoMethod method) {
    switch (method) {
        case EchoMethod::DatagramSocket: return "ICMP datagram socket";
        case EchoMethod::RawSocket: return "raw ICMP socket";
        case EchoMethod::None: break;
    }
    return "no ICMP echo socket available";
}

const char* PosixNetworkServices::describeIpv6(EchoMethod method) {
    switch (method) {
        case EchoMethod::DatagramSocket: return "ICMPv6 datagram socket";
        case EchoMethod::RawSocket: return "raw ICMPv6 socket";
        case EchoMethod::None: break;
    }
    return "no ICMPv6 echo socket available";
}

int PosixNetworkServices::startup(std::uint16_t version, std::uint8_t* record) {
    const int major = version & 0xFF;
    const int minor = version >> 8;
    // The low byte is the major version: 0x0101 (1.1) and 0x0002 (2.0) pass, 0x0001 (1.0) is
    // refused. A refusal leaves the record untouched.
    if (!record || major < 1 || (major == 1 && minor < 1)) return VersionNotSupported;

    std::memset(record, 0, NetworkRecordSize);
    putWord(record, winsock_record::Version, 0x0101);
    putText(record, winsock_record::Description, winsock_record::DescriptionSize,
            describe(echo_.method()));
    putText(record, winsock_record::SystemStatus, winsock_record::SystemStatusSize, "Running");
    putWord(record, winsock_record::MaxSockets, socketLimit());
    putWord(record, winsock_record::MaxUdpDatagram, LargestUdpDatagram);
    return 0;
}

std::optional<std::string> PosixNetworkServices::hostName() {
    // The zeroed last byte is kept out of the call, since a truncated name may come back without a
    // NUL.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
}

std::optional<std::array<std::uint8_t, 4>> PosixNetworkServices::firstAddress(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    std::array<std::uint8_t, 4> bytes{};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    std::memcpy(bytes.data(), &sin->sin_addr.s_addr, 4);
    ::freeaddrinfo(found);
    return bytes;
}

std::optional<std::array<std::uint8_t, 4>> PosixNetworkServices::interfaceAddress() {
    // Without the file (no /proc) there is no default route to go by.
    const FileBytes routes = readRegularFile("/proc/net/route");
    return ChooseHostAddress(DefaultRouteInterface(routes.bytes), interfaceAddresses());
}

}  // namespace quorlan
