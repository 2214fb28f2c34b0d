/*
 * Checks which IPv6 texts the parser takes, how they print, and how IPv4 and IPv6 values compare.
 * One table pairs each text with its printed form, or with nothing where parseIpv6 must refuse it;
 * the other test builds an IPv4 address from network-order bits and sets it against parsed IPv6
 * ones. The scoped cases need a machine whose interface 1 is named lo.
 */
#include "net/IpAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace quorlan {
namespace {

TEST(IpAddress, Ipv6TextsRoundTripThroughTheParser) {
    const struct {
        const char* text;
        std::optional<std::string> shown;  // nothing: refused
    } cases[] = {
        {"::1", "::1"},
        {"2001:db8::7", "2001:db8::7"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0007", "2001:db8::7"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
        {"fe80::1%1", "fe80::1%lo"},
        {"fe80::1%lo", "fe80::1%lo"},
        {"fe80::1%", std::nullopt},
        {"fe80::1%no-such-interface", std::nullopt},
        {"fe80::1%0", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"2001:db8:::1", std::nullopt},
        {"2001:db8::1::2", std::nullopt},
        {"", std::nullopt},
        {"gw.example.net", std::nullopt},
        {"[::1]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseIpv6(c.text);
        // A mismatch ends the test here, so the lines below never read an empty optional.
        ASSERT_EQ(parsed.has_value(), c.shown.has_value());
        if (!parsed) continue;
        EXPECT_TRUE(parsed->isV6());
        EXPECT_EQ(toString(*parsed), *c.shown);
    }
}

TEST(IpAddress, Ipv4KeepsItsNetworkOrderAndOrdersApartFromIpv6) {
    const IpAddress a = IpAddress::v4(::inet_addr("10.1.2.3"));
    EXPECT_TRUE(a.isV4());
    EXPECT_EQ(a.v4NetworkOrder(), ::inet_addr("10.1.2.3"));
    EXPECT_EQ(toString(a), "10.1.2.3");
    // The mapped form carries the same four bytes but stays an IPv6 address, so the two must
    // differ.
    const IpAddress mapped = *parseIpv6("::ffff:10.1.2.3");
    EXPECT_NE(a, mapped);
    EXPECT_EQ(*parseIpv6("fe80::1%lo"), *parseIpv6("fe80::1%1"));
    EXPECT_NE(*parseIpv6("fe80::1%lo"), *parseIpv6("fe80::1"));
}

}  // namespace
}  // namespace quorlan
