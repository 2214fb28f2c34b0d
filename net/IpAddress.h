#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlan {

// An IPv4 or IPv6 address: what the echo engine sends to, the resolver answers and the
// history records. IPv4 keeps its four bytes first, in network order.
struct IpAddress {
    enum class Family : std::uint8_t { V4, V6 };

    Family family = Family::V4;
    std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 uses the first four
    std::uint32_t scopeId = 0;             // IPv6 zone (interface index); 0 for none

    static IpAddress v4(std::uint32_t networkOrder);
    static IpAddress v6(const std::array<std::uint8_t, 16>& bytes, std::uint32_t scopeId = 0);

    bool isV4() const { return family == Family::V4; }
    bool isV6() const { return family == Family::V6; }
    // IPv4 only: the address as the IPv4 calls take it.
    std::uint32_t v4NetworkOrder() const;

    auto operator<=>(const IpAddress&) const = default;
};

// "10.0.0.1", "2001:db8::1", "fe80::1%2" (the zone as its interface's name when it has one).
std::string toString(const IpAddress& address);

// A numeric IPv6 address in any form inet_pton takes (compressed, with an embedded IPv4
// tail such as ::ffff:1.2.3.4), with an optional "%zone" that is an interface name or
// index; nothing for anything else. A named zone must be an interface of this host.
std::optional<IpAddress> parseIpv6(std::string_view text);

}  // namespace quorlan
