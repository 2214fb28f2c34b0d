#pragma once

#include "net/NetworkServices.h"
#include "net/EchoService.h"

namespace quorlan {

// Record offsets the Winsock information dialog reads.
namespace winsock_record {
inline constexpr std::size_t Version = 0;        // 16 bits: low byte major, high byte minor
inline constexpr std::size_t Description = 4;    // 257 bytes, NUL-terminated
inline constexpr std::size_t DescriptionSize = 257;
inline constexpr std::size_t SystemStatus = 261; // 129 bytes, NUL-terminated
inline constexpr std::size_t SystemStatusSize = 129;
inline constexpr std::size_t MaxSockets = 390;   // 16 bits unsigned
inline constexpr std::size_t MaxUdpDatagram = 392;
}  // namespace winsock_record

// The network layer of this machine: start-up only fills the record with true values,
// names and addresses come from the POSIX resolver.
class PosixNetworkServices : public NetworkServices {
public:
    static constexpr int VersionNotSupported = 10092;  // the Winsock code for it
    static constexpr std::uint16_t LargestUdpDatagram = 65507;  // 65535 - IP and UDP headers

    explicit PosixNetworkServices(const EchoService& echo) : echo_(echo) {}

    int startup(std::uint16_t version, std::uint8_t* record) override;
    void cleanup() override {}
    std::optional<std::string> hostName() override;
    std::optional<std::array<std::uint8_t, 4>> firstAddress(const std::string& name) override;
    // From /proc/net/route and the interfaces' addresses, both of this network namespace.
    std::optional<std::array<std::uint8_t, 4>> interfaceAddress() override;

    // The description start-up writes for the echo method in use.
    static const char* describe(EchoMethod method);
    // The same for IPv6's socket.
    static const char* describeIpv6(EchoMethod method);

private:
    const EchoService& echo_;
};

}  // namespace quorlan
