/*
 * Parses a listen address from text and formats it again for the web server. The first character
 * and the last colon decide between bracketed IPv6, IPv4 with a port, and a bare port; all three
 * then share one port check.
 */
#include "metrics/ListenAddress.h"

#include <arpa/inet.h>

#include <charconv>

namespace quorlan {

namespace {

constexpr std::string_view kDefaultHost = "127.0.0.1";

// Sixteen bytes hold the larger, IPv6 result. Only 1 means success; inet_pton returns 0 for
// malformed text and -1 for an unsupported family.
bool isAddress(int family, const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(family, host.c_str(), buffer) == 1;
}

// Decimal digits only: "+9101", " 9101" and "0x238d" are no ports.
bool readPort(std::string_view text, int& port) {
    // Five digits give at most 99999, which fits an int, so from_chars cannot overflow. "00080"
    // reads as 80, while "000080" is refused for its length.
    if (text.empty() || text.size() > 5) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    std::from_chars(text.data(), text.data() + text.size(), port);
    return port <= 65535;
}

ListenParse failure(std::string why) {
    return {{}, std::move(why)};
}

// "\"text\"" and the words after it. Appended piece by piece: g++ 12 at -O3 warns
// falsely (-Wrestrict) on a chain of + that starts with a short literal.
std::string quoted(std::string_view text, std::string_view words) {
    std::string out;
    out.reserve(text.size() + words.size() + 3);
    out += '"';
    out += text;
    out += "\" ";
    out += words;
    return out;
}

}  // namespace

std::string ListenAddress::serverForm() const {
    const std::string p = std::to_string(port);
    return ipv6 ? "[" + host + "]:" + p : host + ":" + p;
}

ListenParse parseListenAddress(std::string_view text) {
    if (text.empty()) return failure("no address or port is given");
    ListenAddress a;
    std::string_view portText = text;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        // The length is tested before the character after the bracket is read, so "[::1]" is
        // refused without indexing past the end.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return failure(
                "an IPv6 address is written in brackets with a port after it, as [::1]:9101");
        a.host = std::string(text.substr(1, close - 1));
        a.ipv6 = true;
        if (!isAddress(AF_INET6, a.host)) return failure(quoted(a.host, "is not an IPv6 address"));
        portText = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        a.host = std::string(text.substr(0, colon));
        // Splitting at the last colon turns "::1:9101" into host "::1"; a colon left in the host
        // means IPv6 without brackets.
        if (a.host.find(':') != std::string::npos)
            return failure(
                "an IPv6 address is written in brackets with a port after it, as [::1]:9101");
        // An empty host fails here too, so ":9101" is refused, whereas "9101" gets the default
        // host.
        if (!isAddress(AF_INET, a.host))
            return failure(quoted(a.host, "is not an IPv4 address (names are not taken)"));
        portText = text.substr(colon + 1);
    } else {
        a.host = std::string(kDefaultHost);
    }
    if (!readPort(portText, a.port))
        return failure(quoted(portText, "is not a port number from 0 to 65535"));
    return {a, ""};
}

}  // namespace quorlan
