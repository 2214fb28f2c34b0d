/*
 * Turns IPv4 text into network-order numbers and addresses back into dotted text.
 */
#include "platform/Inet.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace quorlan {

std::uint32_t InetAddr(const std::string& text) { return ::inet_addr(text.c_str()); }

bool addressAccepted(const std::string& text) { return InetAddr(text) != INADDR_NONE; }

std::string InetNtoa(std::uint32_t networkOrder) {
    char buf[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = networkOrder;
    return ::inet_ntop(AF_INET, &a, buf, sizeof buf) ? std::string(buf) : std::string();
}

std::string FormatDottedAddress(const std::array<std::uint8_t, 4>& b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

}  // namespace quorlan
