/*
 * Converts addresses of both families between raw bytes, integers and text. Bytes stay in network
 * order throughout, so the same array serves inet_ntop and inet_pton without swapping. An IPv6
 * zone travels as text after '%' and as an interface index in scopeId, where 0 means none.
 */
#include "net/IpAddress.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>


namespace quorlan {

IpAddress IpAddress::v4(std::uint32_t networkOrder) {
    IpAddress a;
    std::memcpy(a.bytes.data(), &networkOrder, 4);
    return a;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes, std::uint32_t scopeId) {
    IpAddress a;
    a.family = Family::V6;
    a.bytes = bytes;
    a.scopeId = scopeId;
    return a;
}

std::uint32_t IpAddress::v4NetworkOrder() const {
    std::uint32_t n = 0;
    std::memcpy(&n, bytes.data(), 4);
    return n;
}

std::string toString(const IpAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const int af = address.isV4() ? AF_INET : AF_INET6;
    if (!::inet_ntop(af, address.bytes.data(), text, sizeof text)) return {};
    std::string out = text;
    if (address.isV6() && address.scopeId != 0) {
        char name[IF_NAMESIZE] = {};
        out += '%';
        // An index with no interface name is printed as a number, a form zoneIndex also reads.
        out += ::if_indextoname(address.scopeId, name) ? std::string(name) : std::to_string(address.scopeId);
    }
    return out;
}

namespace {

std::optional<std::uint32_t> zoneIndex(std::string_view zone) {
    if (zone.empty() || zone.size() >= IF_NAMESIZE) return std::nullopt;
    if (std::all_of(zone.begin(), zone.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const unsigned long n = std::stoul(std::string(zone));
        // Zero is refused because scopeId 0 already means no zone, so "fe80::1%0" does not parse.
        if (n == 0 || n > 0xffffffffUL) return std::nullopt;
        return static_cast<std::uint32_t>(n);
    }
    const unsigned index = ::if_nametoindex(std::string(zone).c_str());
    if (index == 0) return std::nullopt;
    return index;
}

}  // namespace

std::optional<IpAddress> parseIpv6(std::string_view text) {
    const std::size_t percent = text.find('%');
    const std::string_view numeric = text.substr(0, percent);
    if (numeric.empty() || numeric.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET6, std::string(numeric).c_str(), bytes.data()) != 1) return std::nullopt;
    std::uint32_t scope = 0;
    if (percent != std::string_view::npos) {
        const auto index = zoneIndex(text.substr(percent + 1));
        if (!index) return std::nullopt;
        scope = *index;
    }
    return IpAddress::v6(bytes, scope);
}

}  // namespace quorlan
