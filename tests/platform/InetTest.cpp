/*
 * Checks IPv4 addresses in both directions, from stored bytes to dotted text and from text to a
 * network-order number and back.
 */
#include "platform/Inet.h"

#include <netinet/in.h>

#include <gtest/gtest.h>

namespace quorlan {
namespace {

TEST(Inet, FormatsStoredBytesAsDottedDecimal) {
    EXPECT_EQ(FormatDottedAddress({192, 168, 0, 7}), "192.168.0.7");
    EXPECT_EQ(FormatDottedAddress({0, 0, 0, 0}), "0.0.0.0");
    EXPECT_EQ(FormatDottedAddress({255, 10, 100, 1}), "255.10.100.1");
}

TEST(Inet, ParserRefusesNamesEmptyTextAndTheAllOnesAddress) {
    for (const char* text : {"", "localhost", "router.example", "255.255.255.255", "1.2.3.4.5",
                             "256.1.1.1", "10.0.0.1x"}) {
        EXPECT_EQ(InetAddr(text), INADDR_NONE) << text;
        EXPECT_FALSE(addressAccepted(text)) << text;
    }
    // In short forms the last part fills the remaining bytes: 0x7f.1 means 127.0.0.1.
    for (const char* text : {"10.0.0.1", "127.0.0.1", "0.0.0.0", "10.1", "0x7f.1"})
        EXPECT_TRUE(addressAccepted(text)) << text;
}

TEST(Inet, NtoaShowsTheNetworkOrderAddress) {
    EXPECT_EQ(InetNtoa(InetAddr("192.168.0.7")), "192.168.0.7");
    EXPECT_EQ(InetNtoa(InetAddr("10.1")), "10.0.0.1");
}

}  // namespace
}  // namespace quorlan
