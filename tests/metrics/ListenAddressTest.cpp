/*
 * Runs parseListenAddress over tables of accepted and refused texts. A result carries either an
 * address, compared in its serverForm, or an error, compared word for word.
 */
#include <gtest/gtest.h>

#include "metrics/ListenAddress.h"

namespace quorlan {
namespace {

// Port 0 is valid and must be kept as 0, and 65535 is the upper end. IPv6 keeps its brackets in
// the server form.
TEST(ListenAddress, TakesAnIpv4AddressWithAPortABarePortOrBracketedIpv6) {
    struct Case {
        const char* text;
        const char* serverForm;
    } cases[] = {
        {"9101", "127.0.0.1:9101"},  // a bare port stays on this machine
        {"0.0.0.0:9101", "0.0.0.0:9101"}, {"192.168.1.20:80", "192.168.1.20:80"},
        {"127.0.0.1:0", "127.0.0.1:0"},   {"[::1]:9101", "[::1]:9101"},
        {"[::]:65535", "[::]:65535"},
    };
    for (const Case& c : cases) {
        const ListenParse p = parseListenAddress(c.text);
        // A refused text stops the loop here, with its error in the message.
        ASSERT_TRUE(p.ok()) << c.text << ": " << p.error;
        EXPECT_EQ(p.address.serverForm(), c.serverForm) << c.text;
    }
    EXPECT_TRUE(parseListenAddress("[::1]:9101").address.ipv6);
    EXPECT_FALSE(parseListenAddress("9101").address.ipv6);
}

TEST(ListenAddress, SaysWhyATextIsNoListenAddress) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "no address or port is given"},
        {"localhost:9101", "\"localhost\" is not an IPv4 address (names are not taken)"},
        {"127.0.0.1", "\"127.0.0.1\" is not a port number from 0 to 65535"},
        {"127.0.0.1:", "\"\" is not a port number from 0 to 65535"},
        {"127.0.0.1:65536", "\"65536\" is not a port number from 0 to 65535"},
        {"127.0.0.1:+80", "\"+80\" is not a port number from 0 to 65535"},
        {"127.0.0.1: 80", "\" 80\" is not a port number from 0 to 65535"},
        {"0x238d", "\"0x238d\" is not a port number from 0 to 65535"},
        {"999999", "\"999999\" is not a port number from 0 to 65535"},
        {"1.2.3:80", "\"1.2.3\" is not an IPv4 address (names are not taken)"},
        {"::1:9101", "an IPv6 address is written in brackets with a port after it, as [::1]:9101"},
        {"[::1]9101", "an IPv6 address is written in brackets with a port after it, as [::1]:9101"},
        {"[::1]", "an IPv6 address is written in brackets with a port after it, as [::1]:9101"},
        {"[fe80::zz]:80", "\"fe80::zz\" is not an IPv6 address"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseListenAddress(c.text).error, c.error) << c.text;
}

}  // namespace
}  // namespace quorlan
