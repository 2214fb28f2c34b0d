/*
 * Picks the host's IPv4 address in two pure steps that share no state. The first parses
 * routing-table text into an interface name, and that name, or nothing, goes into the second along
 * with the interface list. Malformed input is skipped rather than reported, so the worst outcome
 * is an empty optional.
 */
#include "net/HostAddress.h"

#include <charconv>
#include <limits>

namespace quorlan {

namespace {

constexpr unsigned kRouteUp = 0x0001;  // RTF_UP

// The views point into `line`, so they are valid only as long as its text; runs of blanks yield no
// empty fields.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        out.push_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

std::optional<unsigned long> number(std::string_view text, int base) {
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole field must parse: "12x", an empty field or an overflow gives nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> DefaultRouteInterface(std::string_view procNetRoute) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT;
    // addresses and flags in hexadecimal, the first line the titles.
    std::optional<std::string> best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    // Starting at the first newline skips the titles; text without one yields no route.
    std::size_t at = procNetRoute.find('\n');
    while (at != std::string_view::npos && at < procNetRoute.size()) {
        const std::size_t end = std::min(procNetRoute.find('\n', at + 1), procNetRoute.size());
        const auto f = fields(procNetRoute.substr(at + 1, end - at - 1));
        at = end;
        if (f.size() < 8) continue;
        const auto destination = number(f[1], 16), flags = number(f[3], 16), metric = number(f[6], 10),
                   mask = number(f[7], 16);
        if (!destination || !flags || !metric || !mask) continue;
        if (*destination != 0 || *mask != 0 || !(*flags & kRouteUp)) continue;
        // Strictly lower, so the earlier line wins a tie.
        if (!best || *metric < bestMetric) {
            best = std::string(f[0]);
            bestMetric = *metric;
        }
    }
    return best;
}

std::optional<std::array<std::uint8_t, 4>> ChooseHostAddress(const std::optional<std::string>& routeInterface,
                                                             const std::vector<InterfaceAddress>& addresses) {
    // Here neither `up` nor `loopback` is checked; the route's interface is taken as it is.
    if (routeInterface)
        for (const auto& a : addresses)
            if (a.interface == *routeInterface) return a.address;
    for (const auto& a : addresses)
        if (a.up && !a.loopback && a.address[0] != 127) return a.address;
    return std::nullopt;
}

}  // namespace quorlan
