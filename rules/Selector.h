#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/IpAddress.h"
#include "rules/RulesDocument.h"

namespace quorlan {

// A selector written as a plain text: a network in CIDR form ("10.99.2.0/24",
// "2001:db8:7::/48"), a glob on the address text ("br-s*.wan.test") or an address or
// name. Nothing and `why` set when it is none of them.
std::optional<Selector> textSelector(std::string_view text, std::string& why);
// {location: REGEX}; nothing and `why` set for a regular expression that does not compile.
std::optional<Selector> locationSelector(std::string_view regex, std::string& why);

// What a selector is matched against.
struct SiteFacts {
    std::string address;  // in lower case
    std::optional<IpAddress> ip;  // a numeric address, as the monitor reads it
    std::string_view location;
    std::string_view group;
    const std::vector<std::string>* tags = nullptr;
};

bool selects(const Selector& selector, const SiteFacts& site);

// Whether `address` lies in `network`/`prefixLength` (same family only).
bool inNetwork(const IpAddress& address, const IpAddress& network, int prefixLength);

std::string lowerCase(std::string_view text);

}  // namespace quorlan
