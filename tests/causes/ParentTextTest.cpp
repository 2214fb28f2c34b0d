/*
 * Checks the wording of a site's parent in both its forms, for one learned from a traced path and
 * one named without a location.
 */
#include "causes/ParentText.h"

#include <gtest/gtest.h>

#include "tests/support/ScopedTimeZone.h"

namespace quorlan {
namespace {

TEST(ParentText, ALearnedParentSaysWhenItsPathWasTracedANamedOneDoesNot) {
    // CET-1 is one hour ahead of UTC all year, whatever the machine's own zone is.
    test::ScopedTimeZone zone("CET-1");
    // 2027-01-04 02:10 UTC is 03:10 here.
    const SiteParent learned{{"10.99.2.2", "South router"}, "South router", true, 1'799'028'600};
    const SiteParent named{{"10.99.2.2", ""}, "10.99.2.2", false, 0};
    EXPECT_EQ(behindText(learned), "Behind: South router (10.99.2.2), learned from the path at 03:10");
    EXPECT_EQ(behindText(named), "Behind: 10.99.2.2") << "no location: the address alone";
    EXPECT_EQ(parentDescription(named), "10.99.2.2");
    EXPECT_EQ(parentDescription(learned), "10.99.2.2 (South router), learned from the path at 03:10");
}

}  // namespace
}  // namespace quorlan
