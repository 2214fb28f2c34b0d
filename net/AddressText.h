#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/IpAddress.h"

namespace quorlan {

// What a site's address text is. IPv4 first, in every form inet_addr takes, so that a
// list that read before reads the same; then a numeric IPv6 address; then a host name.
struct AddressText {
    enum class Kind { None, IPv4, IPv6, Name };
    Kind kind = Kind::None;
    IpAddress address;  // IPv4 and IPv6
    // An IPv4-mapped IPv6 text (::ffff:a.b.c.d) is taken as the IPv4 address it maps:
    // it is sent ICMPv4, as the mapped host only speaks IPv4.
    bool mapped = false;
};

AddressText classifyAddress(const std::string& text);

// RFC 1123 labels of letters, digits and hyphens, 1 to 63 bytes, no hyphen at either
// end, at most 253 bytes in all (one trailing dot allowed beyond them). The last label
// is not all digits, so that a mistyped IPv4 address ("10.0.0.300") is no name.
bool isHostName(std::string_view text);

}  // namespace quorlan
