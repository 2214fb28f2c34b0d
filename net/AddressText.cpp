/*
 * Sorts an address text into IPv4, IPv6 or host name by its form alone, with no lookup.
 * classifyAddress() tries them in that order; a text with a colon is IPv6 or nothing, since no
 * host name can hold one.
 */
#include "net/AddressText.h"

#include <algorithm>

#include "platform/Inet.h"

namespace quorlan {

namespace {

bool isLabelByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isLabel(std::string_view label) {
    return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
           std::all_of(label.begin(), label.end(), isLabelByte);
}

bool allDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ::ffff:a.b.c.d
bool isV4Mapped(const IpAddress& a) {
    return std::all_of(a.bytes.begin(), a.bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
           a.bytes[10] == 0xff && a.bytes[11] == 0xff;
}

}  // namespace

// One closing dot is dropped before the length is measured. "a..b" fails on its empty label.
bool isHostName(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    if (text.empty() || text.size() > 253) return false;
    std::string_view last;
    for (std::size_t begin = 0;;) {
        const std::size_t dot = text.find('.', begin);
        last = text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
        if (!isLabel(last)) return false;
        if (dot == std::string_view::npos) break;
        begin = dot + 1;
    }
    return !allDigits(last);
}

AddressText classifyAddress(const std::string& text) {
    AddressText out;
    // All ones is the parser's refusal, which 255.255.255.255 gives as well.
    if (const std::uint32_t v4 = InetAddr(text); v4 != 0xffffffffu) {
        out.kind = AddressText::Kind::IPv4;
        out.address = IpAddress::v4(v4);
        return out;
    }
    if (text.find(':') != std::string::npos) {
        const auto v6 = parseIpv6(text);
        if (!v6) return out;
        if (isV4Mapped(*v6) && v6->scopeId == 0) {
            std::uint32_t n = 0;
            // Copied in memory order without a swap: n holds the bytes 10, 0, 0, 1 on any machine.
            std::copy_n(v6->bytes.begin() + 12, 4, reinterpret_cast<std::uint8_t*>(&n));
            out.kind = AddressText::Kind::IPv4;
            out.address = IpAddress::v4(n);
            out.mapped = true;
            return out;
        }
        out.kind = AddressText::Kind::IPv6;
        out.address = *v6;
        return out;
    }
    if (isHostName(text)) out.kind = AddressText::Kind::Name;
    return out;
}

}  // namespace quorlan
