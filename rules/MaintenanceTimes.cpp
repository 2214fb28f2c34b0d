/*
 * Checks and converts the time texts of maintenance windows: cron schedules, durations and ISO
 * 8601 times. Cron text is only checked, by splitting it into fields, the fields into comma parts,
 * and each part into a range and a step; the first problem found is returned as a message.
 * Durations and times become seconds, or nothing when the text does not fit. The parsers share
 * number(), which takes a text whole or not at all.
 */
#include "rules/MaintenanceTimes.h"

#include <array>
#include <charconv>
#include <vector>

#include "rules/Selector.h"

namespace quorlan {

namespace {

struct CronField {
    const char* name;
    int min, max;
    std::array<const char*, 12> names;  // names[i] is min + i; empty for none
};

// In the order the fields are written, since cronProblem pairs them by index. The day of week
// takes numbers up to 7, though its names end at sat, which is 6.
constexpr std::array<CronField, 5> kCronFields = {{
    {"minute", 0, 59, {}},
    {"hour", 0, 23, {}},
    {"day of month", 1, 31, {}},
    {"month", 1, 12, {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"}},
    {"day of week", 0, 7, {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}},
}};

// Empty parts are kept: "1,,2" gives "1", "" and "2", and an empty text gives one empty part. The
// parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The step past the last character closes the final part, which has no separator after it.
        if (i == text.size() || text[i] == by) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::optional<int> number(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" parses as 12 but is refused
    // because the end was not reached.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads a name in either letter case or a number in the field's range: "Mar" is at index 2 of the
// months, whose min is 1, so it gives 3.
std::optional<int> cronValue(const CronField& field, std::string_view text) {
    const std::string lower = lowerCase(text);
    for (std::size_t i = 0; i < field.names.size(); ++i)
        if (field.names[i] && lower == field.names[i]) return field.min + static_cast<int>(i);
    const auto n = number(text);
    if (!n || *n < field.min || *n > field.max) return std::nullopt;
    return n;
}

std::string cronPartProblem(const CronField& field, std::string_view part) {
    const auto bad = [&] {
        return "'" + std::string(part) + "' is not a " + field.name + " (" + std::to_string(field.min) + "-" +
               std::to_string(field.max) + ")";
    };
    std::string_view range = part;
    if (const std::size_t slash = part.find('/'); slash != std::string_view::npos) {
        const auto step = number(part.substr(slash + 1));
        if (!step || *step < 1) return bad();
        range = part.substr(0, slash);
    }
    if (range == "*") return {};
    if (const std::size_t dash = range.find('-'); dash != std::string_view::npos) {
        const auto low = cronValue(field, range.substr(0, dash));
        const auto high = cronValue(field, range.substr(dash + 1));
        // A range must not run backwards: "fri-mon" is 5 to 1 and is refused.
        if (!low || !high || *low > *high) return bad();
        return {};
    }
    return cronValue(field, range) ? std::string() : bad();
}

}  // namespace

std::string cronProblem(std::string_view text) {
    std::vector<std::string_view> fields;
    // Empty parts are skipped, so several spaces between two fields count as one. A tab is not a
    // separator.
    for (std::string_view f : split(text, ' '))
        if (!f.empty()) fields.push_back(f);
    if (fields.size() != kCronFields.size())
        return "'" + std::string(text) + "' is not cron's five fields (minute hour day-of-month month day-of-week)";
    for (std::size_t i = 0; i < fields.size(); ++i)
        for (std::string_view part : split(fields[i], ','))
            if (std::string why = cronPartProblem(kCronFields[i], part); !why.empty()) return why;
    return {};
}

// Adds up number and unit pairs: "1h30m" gives 1 * 3600, then 30 * 60, together 5400. Units may
// come in any order and may repeat.
std::optional<std::int64_t> durationSeconds(std::string_view text) {
    std::int64_t total = 0;
    std::size_t i = 0;
    if (text.empty()) return std::nullopt;
    while (i < text.size()) {
        std::size_t digits = i;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        // Refuses a unit without a number, a number without a unit, and more than nine digits.
        // Nine digits fit an int, so number() below has a value to dereference.
        if (digits == i || digits == text.size() || digits - i > 9) return std::nullopt;
        const std::int64_t n = *number(text.substr(i, digits - i));
        std::int64_t unit = 0;
        switch (text[digits]) {
            case 'w': unit = 7 * 86400; break;
            case 'd': unit = 86400; break;
            case 'h': unit = 3600; break;
            case 'm': unit = 60; break;
            case 's': unit = 1; break;
            default: return std::nullopt;
        }
        total += n * unit;
        i = digits + 1;
    }
    if (total <= 0) return std::nullopt;
    return total;
}

namespace {

// Days from 1970-01-01 to the civil date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at a year's end.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The day of that shifted year; March is month 0. For 1970-01-01 the year is 1969 and the
    // month 10, which gives day 306, and the sum below comes to 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The digits are checked one by one because number() alone would take a minus sign: "-1" must not
// pass as a two-digit field.
std::optional<int> fixedDigits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    for (std::size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    return number(text.substr(at, count));
}

}  // namespace

std::optional<std::int64_t> isoTimeSeconds(std::string_view t) {
    // YYYY-MM-DDTHH:MM[:SS][Z|+HH:MM|-HH:MM]
    const auto year = fixedDigits(t, 0, 4), month = fixedDigits(t, 5, 2), day = fixedDigits(t, 8, 2);
    const auto hour = fixedDigits(t, 11, 2), minute = fixedDigits(t, 14, 2);
    // The minute ends at index 15, so once it has a value the text has at least 16 characters and
    // the single characters tested after it exist. The digit tests must stay first.
    if (!year || !month || !day || !hour || !minute || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') ||
        t[13] != ':')
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays. February gets its 29th day only in a leap
    // year: 2000 is one, 1900 is not.
    if (*month < 1 || *month > 12 || *day < 1 ||
        *day > kDays[*month - 1] + (*month == 2 && leapYear(*year) ? 1 : 0) || *hour > 23 || *minute > 59)
        return std::nullopt;
    std::size_t at = 16;
    int second = 0;
    if (at < t.size() && t[at] == ':') {
        const auto s = fixedDigits(t, at + 1, 2);
        if (!s || *s > 59) return std::nullopt;
        second = *s;
        at += 3;
    }
    std::int64_t offset = 0;
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        const auto oh = fixedDigits(t, at + 1, 2), om = fixedDigits(t, at + 4, 2);
        if (!oh || !om || at + 3 >= t.size() || t[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        // A zone ahead of UTC reaches an hour earlier, so the offset is subtracted at the end:
        // 22:00+01:00 is 21:00 UTC.
        offset = (t[at] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
        at += 6;
    }
    // Anything left after the zone makes the whole text invalid.
    if (at != t.size()) return std::nullopt;
    return daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
           *minute * 60 + second - offset;
}

}  // namespace quorlan
