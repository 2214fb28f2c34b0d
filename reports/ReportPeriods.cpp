/*
 * Turns a year and month, a "YYYY-MM" text or a moment in milliseconds into a local calendar
 * month. The callers work out a year and month and leave the bounds to localMonth, which asks
 * mktime for two midnights, so a month with a clock change comes out an hour longer or shorter.
 */
#include "reports/ReportPeriods.h"

#include <cstdio>
#include <ctime>

namespace quorlan {

namespace {

std::int64_t localMidnight(int year, int month) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = 1;
    t.tm_isdst = -1;  // the zone says whether the first is summer time
    return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
}

std::tm localOf(std::int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace

TimeSpan localMonth(int year, int month) {
    // December rolls into the next year: (2024, 12) ends at the midnight of 2025-01-01.
    const int nextYear = month == 12 ? year + 1 : year;
    const int nextMonth = month == 12 ? 1 : month + 1;
    return {localMidnight(year, month), localMidnight(nextYear, nextMonth)};
}

std::optional<TimeSpan> monthSpan(const std::string& month) {
    int year = 0, mon = 0;
    char rest = 0;
    // A third conversion means text was left over: "2024-1x" has seven characters, but %2d stops
    // at 1 and %c takes the x, so sscanf gives 3.
    if (month.size() != 7 || month[4] != '-' || std::sscanf(month.c_str(), "%4d-%2d%c", &year, &mon, &rest) != 2 ||
        mon < 1 || mon > 12 || year < 1970)
        return std::nullopt;
    return localMonth(year, mon);
}

TimeSpan monthOf(std::int64_t nowMs) {
    const std::tm local = localOf(nowMs);
    return localMonth(local.tm_year + 1900, local.tm_mon + 1);
}

TimeSpan lastWholeMonth(std::int64_t nowMs) {
    const std::tm local = localOf(nowMs);
    const int year = local.tm_year + 1900, month = local.tm_mon + 1;
    return month == 1 ? localMonth(year - 1, 12) : localMonth(year, month - 1);
}

}  // namespace quorlan
