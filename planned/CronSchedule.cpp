/*
 * Turns a five-field cron text into one bitset per field, then searches local calendar days for
 * starts before or after a given moment. Parsing splits the text into fields and fills each bitset
 * from lists, ranges, steps and names. Both searches share one scheme: step from day to day, test
 * the day against the day and month sets, then try its set hours and minutes through mktime. The
 * number of days tried is bounded, so a schedule no date can meet, such as 30 February, ends with
 * nothing.
 */
#include "planned/CronSchedule.h"

#include <array>
#include <charconv>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "rules/MaintenanceTimes.h"
#include "rules/Selector.h"

namespace quorlan {

namespace {

// The position is the value: "dec" is index 11, so with a field minimum of 1 it reads as 12. Lower
// case is required, since the text is lowered before the comparison.
constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<const char*, 7> kDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// What one field accepts: numbers from min to max and, when nameCount is above zero, names as
// well.
struct FieldRange {
    int min, max;
    const char* const* names;  // names[i] is min + i
    std::size_t nameCount;
};

// Empty parts are dropped only when splitting at spaces, so a run of spaces separates two fields
// once. Between commas they stay, and "1,,2" then fails on its empty middle part. The parts are
// views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == by) {
            if (i > start || by != ' ') parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

std::optional<int> value(const FieldRange& f, std::string_view text) {
    const std::string lower = lowerCase(text);
    for (std::size_t i = 0; i < f.nameCount; ++i)
        if (lower == f.names[i]) return f.min + static_cast<int>(i);
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The number must use up the whole text: "15x" stops before the end and is refused.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < f.min || n > f.max)
        return std::nullopt;
    return n;
}

// Sets the values a field's text names in `bits`; false for a text that names none.
template <std::size_t N>
bool fill(const FieldRange& f, std::string_view field, std::bitset<N>& bits) {
    for (std::string_view part : split(field, ',')) {
        int step = 1;
        std::string_view range = part;
        if (const std::size_t slash = part.find('/'); slash != std::string_view::npos) {
            // A step starts at 1, because a step of 0 would keep the loop below from ending.
            const FieldRange steps{1, std::numeric_limits<int>::max(), nullptr, 0};
            const auto s = value(steps, part.substr(slash + 1));
            if (!s) return false;
            step = *s;
            range = part.substr(0, slash);
        }
        int low = f.min, high = f.max;
        if (range != "*") {
            const std::size_t dash = range.find('-');
            const auto a = value(f, range.substr(0, dash));
            const auto b = dash == std::string_view::npos ? a : value(f, range.substr(dash + 1));
            // A range does not wrap: "fri-sun" is 5 to 0 and fails, while "fri-7" gives 5, 6 and
            // 0.
            if (!a || !b || *a > *b) return false;
            low = *a;
            // "5/15" is 5, 20, 35, 50: from the value to the field's end.
            high = dash == std::string_view::npos && step > 1 ? f.max : *b;
        }
        // The remainder matters only for weekday 7, which lands on bit 0; the other fields'
        // maximum is below N.
        for (long v = low; v <= high; v += step) bits.set(static_cast<std::size_t>(v) % N);
    }
    return true;
}

std::tm localOf(std::int64_t at) {
    const std::time_t t = static_cast<std::time_t>(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// The local calendar day `offset` days from the one `at` lies in (noon of it, normalized).
std::tm dayFrom(std::int64_t at, int offset) {
    // An offset may push tm_mday to 0 or past the month's end; mktime brings it back to a real
    // date and fills in the weekday that dayMatches needs.
    std::tm day = localOf(at);
    day.tm_mday += offset;
    day.tm_hour = 12;
    day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    std::mktime(&day);
    return day;
}

std::int64_t localTime(const std::tm& day, int hour, int minute) {
    std::tm at = day;
    at.tm_hour = hour;
    at.tm_min = minute;
    at.tm_sec = 0;
    // The copied flag belongs to noon and may be wrong for this hour on the day the clocks change,
    // so mktime works it out again.
    at.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&at));
}

}  // namespace

std::optional<CronSchedule> CronSchedule::parse(std::string_view text) {
    if (!cronProblem(text).empty()) return std::nullopt;
    const std::vector<std::string_view> fields = split(text, ' ');
    if (fields.size() != 5) return std::nullopt;
    CronSchedule s;
    const bool ok = fill({0, 59, nullptr, 0}, fields[0], s.minutes_) && fill({0, 23, nullptr, 0}, fields[1], s.hours_) &&
                    fill({1, 31, nullptr, 0}, fields[2], s.daysOfMonth_) &&
                    fill({1, 12, kMonths.data(), kMonths.size()}, fields[3], s.months_) &&
                    fill({0, 7, kDays.data(), kDays.size()}, fields[4], s.daysOfWeek_);  // 7 is Sunday too
    if (!ok) return std::nullopt;
    s.anyDayOfMonth_ = fields[2].front() == '*';
    s.anyDayOfWeek_ = fields[4].front() == '*';
    return s;
}

// Cron's rule: when both day fields are restricted, a day matching either one will do.
bool CronSchedule::dayMatches(int dayOfMonth, int month, int dayOfWeek) const {
    if (!months_.test(static_cast<std::size_t>(month))) return false;
    const bool byMonthDay = daysOfMonth_.test(static_cast<std::size_t>(dayOfMonth));
    const bool byWeekDay = daysOfWeek_.test(static_cast<std::size_t>(dayOfWeek));
    if (!anyDayOfMonth_ && !anyDayOfWeek_) return byMonthDay || byWeekDay;
    return byMonthDay && byWeekDay;
}

std::optional<std::int64_t> CronSchedule::latestStart(std::int64_t at, std::int64_t lookback) const {
    const std::int64_t earliest = at - lookback;
    // A lookback of 3599 seconds tries today and the two days before it.
    for (int offset = 0; offset >= -(lookback / 86400 + 2); --offset) {
        const std::tm day = dayFrom(at, offset);
        if (!dayMatches(day.tm_mday, day.tm_mon + 1, day.tm_wday)) continue;
        for (int h = 23; h >= 0; --h) {
            if (!hours_.test(static_cast<std::size_t>(h))) continue;
            for (int m = 59; m >= 0; --m) {
                if (!minutes_.test(static_cast<std::size_t>(m))) continue;
                const std::int64_t start = localTime(day, h, m);
                if (start > at) continue;
                // The walk runs backwards, so the first start not after `at` settles the answer,
                // even when it is too old.
                return start >= earliest ? std::optional(start) : std::nullopt;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> CronSchedule::nextStart(std::int64_t after, std::int64_t horizon) const {
    const std::int64_t latest = after + horizon;
    for (int offset = 0; offset <= horizon / 86400 + 2; ++offset) {
        const std::tm day = dayFrom(after, offset);
        if (!dayMatches(day.tm_mday, day.tm_mon + 1, day.tm_wday)) continue;
        for (int h = 0; h < 24; ++h) {
            if (!hours_.test(static_cast<std::size_t>(h))) continue;
            for (int m = 0; m < 60; ++m) {
                if (!minutes_.test(static_cast<std::size_t>(m))) continue;
                const std::int64_t start = localTime(day, h, m);
                // A start exactly at `after` does not count, so passing the last result back in
                // moves on.
                if (start <= after) continue;
                return start <= latest ? std::optional(start) : std::nullopt;
            }
        }
    }
    return std::nullopt;
}

}  // namespace quorlan
