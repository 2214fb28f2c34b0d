#include <gtest/gtest.h>

#include "history/RoundTripText.h"

namespace quorlan {
namespace {

TEST(RoundTripText, DecimalsFollowTheRoundedFigure) {
    const struct {
        double ms;
        const char* text;
    } cases[] = {
        {0, "0.00"},    {0.018, "0.02"},          {0.004, "0.00"}, {1.005001, "1.01"},
        {9.99, "9.99"}, {9.994, "9.99"},          {9.996, "10.0"}, {10.0, "10.0"},
        {99.9, "99.9"}, {99.94, "99.9"},          {99.96, "100"},  {100, "100"},
        {1234, "1234"}, {4294967.295, "4294967"},  // the slowest a reply can be
        {-3, "0.00"},  // no round trip is negative; a damaged figure reads as none
    };
    for (const auto& c : cases) EXPECT_EQ(roundTripText(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace quorlan
