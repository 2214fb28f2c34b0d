#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quorlan {

// The dotted IPv4 parser: the address in network order, or INADDR_NONE (all ones) for
// anything it does not take, host names and the empty text included. 255.255.255.255
// gives that same value, so callers refuse it as well.
std::uint32_t InetAddr(const std::string& text);
bool addressAccepted(const std::string& text);

// A network-order address as dotted decimal text.
std::string InetNtoa(std::uint32_t networkOrder);

// The four stored bytes as "b1.b2.b3.b4", each unsigned decimal without leading zeros.
std::string FormatDottedAddress(const std::array<std::uint8_t, 4>& bytes);

}  // namespace quorlan
