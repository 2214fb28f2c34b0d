#include "net/AddressText.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

using Kind = AddressText::Kind;

TEST(ClassifyAddress, TellsIpv4Ipv6NamesAndNeitherApart) {
    const struct {
        std::string text;
        Kind kind;
        std::string address;  // the address it stands for; "" for a name or nothing
    } cases[] = {
        // Every form inet_addr takes stays IPv4, read as it reads them.
        {"10.0.0.1", Kind::IPv4, "10.0.0.1"},
        {"127.1", Kind::IPv4, "127.0.0.1"},
        {"0x7f.1", Kind::IPv4, "127.0.0.1"},
        {"10", Kind::IPv4, "0.0.0.10"},
        {"010.0.0.1", Kind::IPv4, "8.0.0.1"},
        {"::1", Kind::IPv6, "::1"},
        {"2001:DB8:0:0::7", Kind::IPv6, "2001:db8::7"},
        {"fe80::1%lo", Kind::IPv6, "fe80::1%lo"},
        {"fe80::1%1", Kind::IPv6, "fe80::1%lo"},
        // A mapped address is the IPv4 host it maps.
        {"::ffff:192.0.2.7", Kind::IPv4, "192.0.2.7"},
        {"::ffff:c000:207", Kind::IPv4, "192.0.2.7"},
        {"gw.branch7.example.net", Kind::Name, ""},
        {"gw1", Kind::Name, ""},
        {"localhost", Kind::Name, ""},
        {"xn--bcher-kva.example", Kind::Name, ""},
        {"a-b.c0", Kind::Name, ""},
        {"host.example.", Kind::Name, ""},
        {"1.2.3.4.example", Kind::Name, ""},
        // Near misses.
        {"", Kind::None, ""},
        {"255.255.255.255", Kind::None, ""},  // inet_addr's refusal value
        {"10.0.0.300", Kind::None, ""},
        {"1.2.3.4.5", Kind::None, ""},
        {"-gw.example", Kind::None, ""},
        {"gw-.example", Kind::None, ""},
        {"gw..example", Kind::None, ""},
        {".example", Kind::None, ""},
        {"gw_1.example", Kind::None, ""},
        {"gw example", Kind::None, ""},
        {"h\xc3\xa9te.example", Kind::None, ""},
        {"2001:db8:::1", Kind::None, ""},
        {"fe80::1%no-such-interface", Kind::None, ""},
        {"[::1]", Kind::None, ""},
        {"gw.example:80", Kind::None, ""},
        {std::string(64, 'a') + ".example", Kind::None, ""},
    };
    for (const auto& c : cases) {
        const AddressText parsed = classifyAddress(c.text);
        EXPECT_EQ(parsed.kind, c.kind) << c.text;
        if (!c.address.empty() && parsed.kind == c.kind) {
            EXPECT_EQ(toString(parsed.address), c.address) << c.text;
        }
    }
}

TEST(IsHostName, HoldsAtMost253BytesOf63ByteLabels) {
    const std::string label63(63, 'a');
    EXPECT_TRUE(isHostName(label63 + ".b"));
    // 4 x 63 + 3 dots = 255; trimmed to 253 by the last label.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'c');
    ASSERT_EQ(name253.size(), 253u);
    EXPECT_TRUE(isHostName(name253));
    EXPECT_TRUE(isHostName(name253 + "."));  // the root's dot is no part of the length
    EXPECT_FALSE(isHostName(name253 + "c"));
}

}  // namespace
}  // namespace quorlan
