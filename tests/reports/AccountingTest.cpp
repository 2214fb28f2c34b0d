/*
 * Checks the availability figures of the reports against results worked out by hand. Outages,
 * watched time and maintenance windows go into accountSite, which clips them to a period and to
 * the present moment; addToGroup sums the results, and localDays with dailyFigures splits a period
 * by day. Times are milliseconds since the epoch, and the tables give them in minutes or hours to
 * stay readable. Tests that call localDays set the time zone first, since day borders depend on
 * it.
 */
#include "reports/Accounting.h"

#include <gtest/gtest.h>

#include "tests/support/ScopedTimeZone.h"

namespace quorlan {
namespace {

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 60 * kMin;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kJan2027 = 1798761600000;  // 2027-01-01T00:00:00Z
// 31 days after kJan2027, which is 44,640 minutes.
constexpr std::int64_t kFeb2027 = 1801440000000;
// Later than every period used here, so a test passing it as the present has its period complete.
constexpr std::int64_t kFarFuture = 4'000'000'000'000;
constexpr TimeSpan kJanuary{kJan2027, kFeb2027};

// A moment of January 2027 in UTC: day of the month, hour, minute.
constexpr std::int64_t jan(int day, int hour, int minute = 0, int second = 0) {
    // Days count from 1, so jan(1, 0) is kJan2027 itself and jan(16, 0) lies 15 days after it.
    return kJan2027 + (day - 1) * kDay + hour * kHour + minute * kMin + second * 1000;
}

// An empty up means the site is still DOWN. An empty firstFailure leaves only the decision time as
// a start.
ReportOutage outage(std::int64_t down, std::optional<std::int64_t> up, std::optional<std::int64_t> firstFailure = {}) {
    ReportOutage o;
    o.downMs = down;
    o.upMs = up;
    o.firstFailureMs = firstFailure;
    return o;
}

// Each case's figures are worked out by hand in minutes; January has 44,640.
TEST(Accounting, ClipsSplitsAndCountsAsTheMethodSays) {
    struct Case {
        const char* name;
        SiteAccountingInput site;
        ReportMethod method;
        std::int64_t now;
        // These follow the order of the values in the table; measured and not watched need not add
        // up to the month, because excluded maintenance is in neither.
        std::int64_t measuredMin, downMin, plannedMin, unplannedMin, notWatchedMin;
        int outages;
        std::int64_t longestMin;
    };
    const ReportMethod exclude{PlannedTime::Exclude, OutageStart::FirstFailure};
    const ReportMethod include{PlannedTime::Include, OutageStart::FirstFailure};
    const ReportMethod decision{PlannedTime::Exclude, OutageStart::Decision};
    const std::int64_t before = kJan2027 - 30 * kDay;
    // The maintenance pair shows the method at work. The windows last 120 and 60 minutes and cover
    // 30 minutes of each outage, so planned time is 60 and unplanned 30 either way. Excluding
    // takes 180 minutes off the measured time and leaves one outage of 30 minutes; including keeps
    // the whole month, 90 minutes DOWN and two outages, the longest 60. In the case ending on the
    // 21st, 20 days are watched (28,800 minutes), the open outage stops there after 720, and 11
    // days (15,840) are not watched.
    const Case cases[] = {
        {"no outage", {before, std::nullopt, {}, {}}, exclude, kFarFuture, 44640, 0, 0, 0, 0, 0, 0},
        {"across the month's start and end",
         {before, std::nullopt, {outage(jan(1, 0) - kHour, jan(1, 1)), outage(jan(31, 23, 30), kFeb2027 + 30 * kMin)}, {}},
         exclude, kFarFuture, 44640, 90, 0, 90, 0, 2, 60},
        {"wholly and half inside maintenance, excluded",
         {before, std::nullopt,
          {outage(jan(10, 2, 30), jan(10, 3)), outage(jan(20, 2, 30), jan(20, 3, 30))},
          {{jan(10, 2), jan(10, 4)}, {jan(20, 2), jan(20, 3)}}},
         exclude, kFarFuture, 44640 - 180, 30, 60, 30, 0, 1, 30},
        {"wholly and half inside maintenance, included",
         {before, std::nullopt,
          {outage(jan(10, 2, 30), jan(10, 3)), outage(jan(20, 2, 30), jan(20, 3, 30))},
          {{jan(10, 2), jan(10, 4)}, {jan(20, 2), jan(20, 3)}}},
         include, kFarFuture, 44640, 90, 60, 30, 0, 2, 60},
        {"overlapping maintenance counted once",
         {before, std::nullopt, {}, {{jan(5, 1), jan(5, 3)}, {jan(5, 2), jan(5, 4)}}}, exclude, kFarFuture, 44640 - 180, 0, 0, 0, 0,
         0, 0},
        {"open at the period's end", {before, std::nullopt, {outage(jan(31, 12), std::nullopt)}, {}}, exclude, kFarFuture, 44640, 720,
         0, 720, 0, 1, 720},
        {"added mid-month", {jan(16, 0), std::nullopt, {outage(jan(20, 5), jan(20, 6))}, {}}, exclude, kFarFuture, 23040, 60, 0, 60,
         21600, 1, 60},
        {"watched no more after the 21st, still DOWN then",
         {before, jan(21, 0), {outage(jan(20, 12), std::nullopt)}, {}}, exclude, kFarFuture, 28800, 720, 0, 720, 15840,
         1, 720},
        {"never watched", {std::nullopt, std::nullopt, {}, {}}, exclude, kFarFuture, 0, 0, 0, 0, 44640, 0, 0},
        {"the period not yet over", {before, std::nullopt, {outage(jan(15, 23), std::nullopt)}, {}}, exclude, jan(16, 0), 21600, 60, 0,
         60, 0, 1, 60},
        {"from the first failure", {before, std::nullopt, {outage(jan(5, 10, 1), jan(5, 10, 11), jan(5, 10, 0))}, {}}, exclude,
         kFarFuture, 44640, 11, 0, 11, 0, 1, 11},
        {"from the decision", {before, std::nullopt, {outage(jan(5, 10, 1), jan(5, 10, 11), jan(5, 10, 0))}, {}}, decision, kFarFuture,
         44640, 10, 0, 10, 0, 1, 10},
    };
    for (const Case& c : cases) {
        const SiteAccounting a = accountSite(c.site, kJanuary, c.now, c.method);
        EXPECT_EQ(a.measuredMs, c.measuredMin * kMin) << c.name;
        EXPECT_EQ(a.downMs, c.downMin * kMin) << c.name;
        EXPECT_EQ(a.plannedDownMs, c.plannedMin * kMin) << c.name;
        EXPECT_EQ(a.unplannedDownMs, c.unplannedMin * kMin) << c.name;
        EXPECT_EQ(a.notWatchedMs, c.notWatchedMin * kMin) << c.name;
        EXPECT_EQ(a.outages, c.outages) << c.name;
        EXPECT_EQ(a.longestMs, c.longestMin * kMin) << c.name;
        // With nothing measured there is no share to give: availability is empty, neither 0 nor 1.
        if (c.measuredMin == 0) {
            EXPECT_FALSE(a.availability) << c.name;
        } else {
            ASSERT_TRUE(a.availability) << c.name;
            // The cast comes before the division, which would otherwise be done in integers and
            // give 0 for any site with time DOWN.
            EXPECT_DOUBLE_EQ(*a.availability, double(c.measuredMin - c.downMin) / c.measuredMin) << c.name;
        }
    }
}

// The first outage began an hour before the month and is cut to 00:00-01:00; the second is open
// from 23:00 on the 31st and is cut at the month's end. Each thus counts 60 minutes.
TEST(Accounting, RowsSayWhatWasCutAndMeanTimesFollowTheOutages) {
    const SiteAccountingInput site{kJan2027 - kDay, std::nullopt,
                                   {outage(jan(1, 0) - kHour, jan(1, 1)), outage(jan(31, 23), std::nullopt)},
                                   {}};
    const SiteAccounting a = accountSite(site, kJanuary, kFarFuture, {});
    // Must hold before the rows are indexed below.
    ASSERT_EQ(a.rows.size(), 2u);
    EXPECT_TRUE(a.rows[0].clippedStart);
    EXPECT_FALSE(a.rows[0].stillDown);
    EXPECT_EQ(a.rows[0].startMs, kJan2027);
    EXPECT_TRUE(a.rows[1].stillDown);
    EXPECT_EQ(a.rows[1].endMs, kFeb2027);
    ASSERT_TRUE(a.mttrMs && a.mtbfMs);
    EXPECT_EQ(*a.mttrMs, 60 * kMin);                  // (60 + 60) / 2
    // 44,520 minutes Up over two outages gives 22,260.
    EXPECT_EQ(*a.mtbfMs, (44640 - 120) * kMin / 2);  // the time Up shared between them
}

TEST(Accounting, AGroupIsItsMeasuredTimeUpOverAllItsMeasuredTime) {
    const SiteAccounting whole = accountSite({kJan2027 - kDay, std::nullopt, {}, {}}, kJanuary, kFarFuture, {});
    const SiteAccounting half =
        accountSite({jan(16, 0), std::nullopt, {outage(jan(20, 5), jan(20, 6))}, {}}, kJanuary, kFarFuture, {});
    // Starts empty and is added to one site at a time; its availability is already that of the
    // sites added so far.
    GroupAccounting g;
    addToGroup(g, whole);
    addToGroup(g, half);
    EXPECT_EQ(g.sites, 2);
    EXPECT_EQ(g.outages, 1);
    ASSERT_TRUE(g.availability);
    EXPECT_DOUBLE_EQ(*g.availability, 1.0 - 60.0 / (44640 + 23040));  // not the mean of the two sites' shares
}

TEST(Accounting, LocalDaysFollowTheClockChanges) {
    // Declared before the first localDays call, which is given no zone and takes the one in force.
    test::ScopedTimeZone zone(test::CentralEurope);
    struct Case {
        const char* name;
        TimeSpan month;
        std::int64_t hours;
        int changeDay;  // 1-based
        std::int64_t changeDayHours;
    };
    // The instants are local midnights, so the months are an hour longer or shorter than 31 * 24 =
    // 744 hours.
    const Case cases[] = {
        {"October 2026, 745 hours", {1790805600000, 1793487600000}, 745, 25, 25},
        {"March 2026, 743 hours", {1772319600000, 1774994400000}, 743, 29, 23},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.month.length(), c.hours * kHour) << c.name;
        const std::vector<TimeSpan> days = localDays(c.month);
        ASSERT_EQ(days.size(), 31u) << c.name;
        // changeDay counts from 1 and the vector from 0. Only the day of the clock change is
        // checked for its length, 25 or 23 hours.
        EXPECT_EQ(days[c.changeDay - 1].length(), c.changeDayHours * kHour) << c.name;
        // First and last day must meet the month's borders, or time would be lost or counted
        // outside it.
        EXPECT_EQ(days.front().fromMs, c.month.fromMs) << c.name;
        EXPECT_EQ(days.back().toMs, c.month.toMs) << c.name;
        const SiteAccounting a = accountSite({c.month.fromMs, std::nullopt, {}, {}}, c.month, kFarFuture, {});
        EXPECT_EQ(a.measuredMs, c.hours * kHour) << c.name;
    }
}

TEST(Accounting, EachDayHasItsOwnShare) {
    // In UTC the local midnights fall on the moments jan() gives, so the hours below can be read
    // off directly.
    test::ScopedTimeZone zone("UTC0");
    const SiteAccountingInput site{jan(2, 12), std::nullopt, {outage(jan(3, 6), jan(3, 12))}, {}};
    // The end is exclusive: up to midnight of the 5th makes four days, the 1st to the 4th.
    const std::vector<TimeSpan> days = localDays({kJan2027, jan(5, 0)});
    const std::vector<DayFigures> shares = dailyFigures(site, days, kFarFuture, {});
    ASSERT_EQ(shares.size(), 4u);
    EXPECT_FALSE(shares[0].availability());  // not yet watched
    EXPECT_EQ(shares[1].measuredMs, 12 * kHour);
    EXPECT_DOUBLE_EQ(*shares[1].availability(), 1.0);   // half a day watched, all of it Up
    EXPECT_DOUBLE_EQ(*shares[2].availability(), 0.75);  // six hours DOWN
    EXPECT_DOUBLE_EQ(*shares[3].availability(), 1.0);
}

}  // namespace
}  // namespace quorlan
