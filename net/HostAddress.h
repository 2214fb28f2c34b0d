#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlan {

// The interface that holds the IPv4 default route, from the text of /proc/net/route: of
// the routes to 0.0.0.0/0 that are up, the one of the lowest metric (the kernel's
// choice); nothing when there is none.
std::optional<std::string> DefaultRouteInterface(std::string_view procNetRoute);

struct InterfaceAddress {
    std::string interface;
    std::array<std::uint8_t, 4> address{};  // network order
    bool loopback = false;
    bool up = true;
};

// The host's address: the first IPv4 address of the default route's interface; without a
// default route (or without an address on its interface) the first address of an
// interface that is up and not a loopback; nothing when there is neither.
std::optional<std::array<std::uint8_t, 4>> ChooseHostAddress(const std::optional<std::string>& routeInterface,
                                                             const std::vector<InterfaceAddress>& addresses);

}  // namespace quorlan
