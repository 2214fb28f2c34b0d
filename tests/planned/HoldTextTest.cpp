/*
 * Checks the words in which a hold is shown (its end, its note and its scope), the ends offered
 * for a silence, and which sites a scope covers. The fixture sets one time zone for the process,
 * so the results don't depend on the machine's own. Several dates lie round the night of 28 March
 * 2027, which is an hour short, so that counting days as 86400 seconds would show.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "planned/HoldRows.h"
#include "planned/HoldText.h"
#include "rules/Selector.h"
#include "tests/support/ScopedTimeZone.h"

namespace quorlan {
namespace {

// Berlin's rules without zone files; the week of a clock change is in the table.
class HoldTextTest : public ::testing::Test {
protected:
    // tm counts years from 1900 and months from 0.
    static std::int64_t local(int year, int month, int day, int hour, int minute) {
        std::tm t{};
        t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = hour, t.tm_min = minute;
        // -1 leaves it to mktime to find out whether summer time holds; with 0, a summer date
        // would come out an hour late.
        t.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&t));
    }
    // Set before the test body runs, since the fixture is built first; mktime depends on it.
    test::ScopedTimeZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

TEST_F(HoldTextTest, AnEndIsAsShortAsTheDayAllows) {
    const std::int64_t now = local(2027, 3, 27, 23, 30);  // a Saturday; summer time starts that night
    // The weekday serves up to six days ahead. At seven days it would be today's own, Saturday, so
    // the date is given instead. The second case is 3 h 30 min away, though the clock moves on by
    // 4 h 30 min.
    const struct {
        const char* name;
        std::int64_t end;
        const char* text;
    } cases[] = {
        {"the same day", local(2027, 3, 27, 23, 59), "23:59"},
        {"after midnight, over the clock change", local(2027, 3, 28, 4, 0), "04:00 tomorrow"},
        {"within the week", local(2027, 4, 2, 8, 15), "Fri 08:15"},
        {"a week on", local(2027, 4, 3, 8, 15), "3 Apr 08:15"},
    };
    for (const auto& c : cases) EXPECT_EQ(holdEndText(c.end, now), c.text) << c.name;
}

TEST_F(HoldTextTest, TheNoteSaysWhatHoldsTheSiteUntilWhenByWhomAndWhy) {
    const std::int64_t now = local(2027, 1, 4, 1, 10);
    Hold silence{HoldKind::Silence, 7, sitesScope({"10.0.0.1"}), now, local(2027, 1, 4, 4, 0), "router firmware", "ana", ""};
    EXPECT_EQ(holdNote(silence, now), "silenced until 04:00 by ana: router firmware");
    // The window's name stands in brackets and its author is left out, unlike a silence's.
    Hold window{HoldKind::Maintenance, 0, {groupSelector("South")}, now, local(2027, 1, 5, 6, 0), "monthly update",
                "rules file", "firmware window"};
    EXPECT_EQ(holdNote(window, now), "in maintenance until 06:00 tomorrow (firmware window): monthly update");
    // The note of an acknowledgement shows no end, though this one has an end 90 days away.
    Hold ack{HoldKind::Ack, 3, sitesScope({"10.0.0.1"}), now, now + 86400 * 90, "known fault", "bo", ""};
    EXPECT_EQ(holdNote(ack, now), "acknowledged by bo: known fault");
}

TEST_F(HoldTextTest, ScopesReadAsTheUserChoseThem) {
    EXPECT_EQ(scopeWords(sitesScope({"10.0.0.1"})), "10.0.0.1");
    // Three addresses are given and two remain, as the repeated one counts once.
    EXPECT_EQ(scopeWords(sitesScope({"10.0.0.1", "Router.Example", "10.0.0.1"})), "2 sites: 10.0.0.1, router.example")
        << "one selector a site, in lower case, however often it is selected";
    EXPECT_EQ(scopeWords({groupSelector("South region")}), "group South region");
    EXPECT_EQ(scopeWords({everySite()}), "every site");
    std::string why;
    std::vector<Selector> mixed = sitesScope({"10.0.0.1"});
    mixed.push_back(*textSelector("10.99.0.0/16", why));
    EXPECT_EQ(scopeWords(mixed), "10.0.0.1; 10.99.0.0/16");
}

TEST_F(HoldTextTest, EveryScopeTheWindowMakesCoversWhatItSays) {
    const std::vector<std::string> tags{"core"};
    // The fourth field is the group and the last a pointer to the tags, which therefore have to
    // outlive the facts.
    const SiteFacts router{"10.0.0.1", std::nullopt, "York", "South region", &tags};
    const SiteFacts named{"br-s1.wan.test", std::nullopt, "Leeds", "", nullptr};
    // covers() is given no time, so the period from 0 to 10 plays no part.
    const Hold every{HoldKind::Silence, 0, {everySite()}, 0, 10, "", "", ""};
    EXPECT_TRUE(covers(every, router));
    EXPECT_TRUE(covers(every, named));
    EXPECT_TRUE(covers(Hold{HoldKind::Silence, 0, {groupSelector("South region")}, 0, 10, "", "", ""}, router));
    // A site without a group is not covered by a silence of one.
    EXPECT_FALSE(covers(Hold{HoldKind::Silence, 0, {groupSelector("South region")}, 0, 10, "", "", ""}, named));
    EXPECT_TRUE(covers(Hold{HoldKind::Silence, 0, sitesScope({"BR-S1.wan.test"}), 0, 10, "", "", ""}, named));
}

TEST_F(HoldTextTest, TheOfferedEndsCountFromNowAndEightTomorrowIsOnTheClock) {
    const std::int64_t now = local(2027, 3, 27, 23, 30);
    // The fixed lengths are elapsed time, which a clock change doesn't stretch or shorten.
    EXPECT_EQ(silenceEnd(SilenceLength::OneHour, now), now + 3600);
    EXPECT_EQ(silenceEnd(SilenceLength::FourHours, now), now + 4 * 3600);
    // Summer time starts that night: 08:00 is 7 h 30 min away, not 8 h 30 min.
    EXPECT_EQ(silenceEnd(SilenceLength::UntilEightTomorrow, now), local(2027, 3, 28, 8, 0));
    EXPECT_EQ(silenceEnd(SilenceLength::UntilEightTomorrow, now) - now, 7 * 3600 + 1800);
    // Just after midnight, "tomorrow" is the next day still.
    EXPECT_EQ(silenceEnd(SilenceLength::UntilEightTomorrow, local(2027, 1, 4, 0, 30)), local(2027, 1, 5, 8, 0));
}

}  // namespace
}  // namespace quorlan
