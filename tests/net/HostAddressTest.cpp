/*
 * Checks how the host's own IPv4 address is chosen in two steps: find the default route's
 * interface in the text of a routing table, then pick an address from a list of interfaces. Both
 * steps take plain values, so no test depends on the machine's network. An empty result of the
 * first step is valid input to the second, which then falls back to another interface.
 */
#include "net/HostAddress.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

// The column titles as Linux prints them in /proc/net/route; this line is no route.
constexpr const char* kTitles =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT           \n";

TEST(DefaultRouteInterface, IsTheDefaultRouteThatIsUpOfTheLowestMetric) {
    // A default route has both destination and mask zero. Flags are hexadecimal bits, 1 for up and
    // 2 for a gateway, so 0003 and 0001 count and 0002 does not. The last case also ends without a
    // newline and without the trailing columns, and its good row is still read.
    const struct {
        const char* name;
        std::string routes;
        std::optional<std::string> expected;
    } cases[] = {
        {"one default route", std::string(kTitles) +
                                  "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                                  "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         "eth0"},
        {"the lower metric wins, wherever it stands", std::string(kTitles) +
                                                          "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                                          "eth1\t00000000\t01004D0A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth1"},
        {"a route to a network is no default", std::string(kTitles) +
                                                   "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n",
         std::nullopt},
        {"a route that is not up", std::string(kTitles) + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
         std::nullopt},
        {"a default route without a gateway", std::string(kTitles) +
                                                  "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
         "wg0"},
        {"only the titles", kTitles, std::nullopt},
        {"nothing", "", std::nullopt},
        {"a damaged line is passed over", std::string(kTitles) + "eth0\t0000zz00\t010200C0\t0003\t0\t0\t0\t00000000\n"
                                                                     "eth2\t00000000\t010200C0\t0003\t0\t0\t5\t00000000",
         "eth2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DefaultRouteInterface(c.routes), c.expected);
    }
}

TEST(ChooseHostAddress, TakesTheRouteInterfacesAddressElseTheFirstNonLoopbackOneThatIsUp) {
    const std::vector<InterfaceAddress> addresses{
        {"lo", {127, 0, 0, 1}, true, true},
        {"eth0", {10, 5, 0, 1}, false, false},  // down
        {"eth1", {192, 168, 1, 20}, false, true},
        {"eth2", {10, 77, 0, 1}, false, true},
        {"eth2", {10, 77, 0, 2}, false, true},
    };
    using Address = std::optional<std::array<std::uint8_t, 4>>;
    EXPECT_EQ(ChooseHostAddress("eth2", addresses), (Address{{10, 77, 0, 1}}));
    EXPECT_EQ(ChooseHostAddress(std::nullopt, addresses), (Address{{192, 168, 1, 20}}));
    EXPECT_EQ(ChooseHostAddress("ppp0", addresses), (Address{{192, 168, 1, 20}})) << "a route's interface without IPv4";
    // A loopback address is not used even when it is the only one.
    EXPECT_EQ(ChooseHostAddress(std::nullopt, {{"lo", {127, 0, 0, 1}, true, true}}), std::nullopt);
}

}  // namespace
}  // namespace quorlan
