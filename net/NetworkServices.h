#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorlan {

// The size of the start-up record that NetworkServices::startup fills.
inline constexpr std::size_t NetworkRecordSize = 400;

// What start-up asks of the network layer: a start-up that fills the 400-byte record,
// a cleanup, and the host's identity.
class NetworkServices {
public:
    virtual ~NetworkServices() = default;

    // Version word 0x0101 asks for 1.1. Returns 0 when ready, with `record` filled at
    // the offsets the Winsock information dialog reads; anything else is a failure.
    virtual int startup(std::uint16_t version, std::uint8_t* record) = 0;
    virtual void cleanup() = 0;
    // The host name, or nothing when it cannot be had.
    virtual std::optional<std::string> hostName() = 0;
    // The resolver's first IPv4 address of `name`, in network (stored) order.
    virtual std::optional<std::array<std::uint8_t, 4>> firstAddress(const std::string& name) = 0;
    // The IPv4 address of the interface that holds the default route, or the first
    // non-loopback one when no route is the default; nothing when there is neither.
    virtual std::optional<std::array<std::uint8_t, 4>> interfaceAddress() { return std::nullopt; }
};

}  // namespace quorlan
