/*
 * Turns the selector texts of a rules file into Selector values and tests those against a site's
 * facts. textSelector picks the kind from the characters it finds, handing networks to
 * cidrSelector, while locationSelector compiles a regular expression; on failure they return
 * nothing and put the message in `why`. selects then compares without normalising anything, so it
 * counts on the parsers having lower-cased the text and on the caller having lower-cased the
 * site's address.
 */
#include "rules/Selector.h"

#include <arpa/inet.h>
#include <fnmatch.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quorlan {

std::string lowerCase(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool inNetwork(const IpAddress& address, const IpAddress& network, int prefixLength) {
    if (address.family != network.family) return false;
    const int whole = prefixLength / 8;
    if (!std::equal(address.bytes.begin(), address.bytes.begin() + whole, network.bytes.begin())) return false;
    const int rest = prefixLength % 8;
    // Also keeps a full-length IPv6 prefix from reading a seventeenth byte.
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (address.bytes[static_cast<std::size_t>(whole)] & mask) == network.bytes[static_cast<std::size_t>(whole)];
}

namespace {

// The text must contain a slash, which textSelector has checked.
std::optional<Selector> cidrSelector(std::string_view text, std::string& why) {
    const std::size_t slash = text.find('/');
    const std::string host(text.substr(0, slash));
    const std::string_view length = text.substr(slash + 1);
    Selector s;
    s.kind = Selector::Kind::Cidr;
    s.text = std::string(text);
    int maxLength = 32;
    if (in_addr v4{}; inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        s.network = IpAddress::v4(v4.s_addr);
    } else if (in6_addr v6{}; inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        std::array<std::uint8_t, 16> bytes{};
        std::copy(std::begin(v6.s6_addr), std::end(v6.s6_addr), bytes.begin());
        s.network = IpAddress::v6(bytes);
        maxLength = 128;
    } else {
        why = "'" + std::string(text) + "' is not a network: '" + host + "' is not an IPv4 or IPv6 address";
        return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), s.prefixLength);
    // `end` must reach the end of the text, or "24x" would pass as 24. from_chars accepts a minus
    // sign, hence the test for negative lengths.
    if (length.empty() || ec != std::errc() || end != length.data() + length.size() || s.prefixLength < 0 ||
        s.prefixLength > maxLength) {
        why = "'" + std::string(text) + "' is not a network: the prefix length is 0 to " + std::to_string(maxLength);
        return std::nullopt;
    }
    IpAddress masked = s.network;
    const std::size_t size = s.network.isV4() ? 4 : 16;
    for (std::size_t i = 0; i < size; ++i) {
        const int bits = std::clamp(s.prefixLength - static_cast<int>(i) * 8, 0, 8);
        masked.bytes[i] &= static_cast<std::uint8_t>(0xFF00 >> bits);
    }
    if (masked != s.network) {
        why = "'" + std::string(text) + "' has host bits set; write " + toString(masked) + "/" +
              std::to_string(s.prefixLength);
        return std::nullopt;
    }
    return s;
}

}  // namespace

std::optional<Selector> textSelector(std::string_view text, std::string& why) {
    if (text.empty()) {
        why = "an empty selector";
        return std::nullopt;
    }
    // The slash is tested first, so a text with both a slash and a wildcard is read as a network
    // and refused.
    if (text.find('/') != std::string_view::npos) return cidrSelector(text, why);
    Selector s;
    s.text = lowerCase(text);
    s.kind = text.find_first_of("*?[") != std::string_view::npos ? Selector::Kind::Glob : Selector::Kind::Address;
    return s;
}

std::optional<Selector> locationSelector(std::string_view regex, std::string& why) {
    RE2::Options options;
    options.set_log_errors(false);
    auto compiled = std::make_shared<const RE2>(re2::StringPiece(regex.data(), regex.size()), options);
    if (!compiled->ok()) {
        why = "'" + std::string(regex) + "' is not a regular expression: " + compiled->error();
        return std::nullopt;
    }
    Selector s;
    s.kind = Selector::Kind::Location;
    // The text is kept beside the compiled expression because GroupIndex adds it to its set;
    // selects uses the compiled one.
    s.text = std::string(regex);
    s.regex = std::move(compiled);
    return s;
}

bool selects(const Selector& selector, const SiteFacts& site) {
    switch (selector.kind) {
        case Selector::Kind::Address: return site.address == selector.text;
        case Selector::Kind::Cidr: return site.ip && inNetwork(*site.ip, selector.network, selector.prefixLength);
        // Without flags, "*" also matches dots, so "10.1.*" selects 10.1.2.3.
        case Selector::Kind::Glob: return fnmatch(selector.text.c_str(), site.address.c_str(), 0) == 0;
        case Selector::Kind::Location:
            // The expression may match anywhere in the location; it needs ^ and $ to cover the
            // whole.
            return RE2::PartialMatch(re2::StringPiece(site.location.data(), site.location.size()), *selector.regex);
        case Selector::Kind::Group: return site.group == selector.text;
        case Selector::Kind::Tag:
            return site.tags && std::find(site.tags->begin(), site.tags->end(), selector.text) != site.tags->end();
    }
    return false;
}

}  // namespace quorlan
