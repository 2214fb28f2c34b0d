/*
 * Turns the values of an export into text and reads typed times back. Writing a time splits it
 * into whole seconds and milliseconds, adds the zone's offset and converts the day number to a
 * calendar date; reading consumes the text from the front, piece by piece, and goes through mktime
 * for local times or through day arithmetic when an offset is given. Both directions round towards
 * the past, so moments before 1970 survive the round trip. The writer remembers the last offset
 * between calls, so threads must not share one unguarded.
 */
#include "history/ExportText.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace quorlan {

namespace {

constexpr std::int64_t kQuarterHour = 15 * 60;

// Rounds down where plain division rounds towards zero: -1 ms over 1000 gives second -1, not 0,
// which leaves a remainder of 999 rather than a negative one. The divisor must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t offsetAt(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // With an offset of 0 the text is written as UTC with +00:00, which still names the right
    // moment.
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

struct CivilDate {
    std::int64_t year;
    int month, day;
};

// Howard Hinnant's days-to-civil: the proleptic Gregorian date of a day since 1970-01-01.
CivilDate civilFromDays(std::int64_t z) {
    // Counts from 1 March of year 0, so that the leap day ends its year and month lengths follow
    // one formula. Day 0 becomes 719468: era 4, year 369 of the era, day 306 of the year, which is
    // 1 January; the final (m <= 2) then moves 1969 on to 1970.
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), static_cast<int>(m), static_cast<int>(d)};
}

// The inverse of civilFromDays, with January and February again counted to the year before. It
// does not check the date; parseIsoTime has done so by then.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = static_cast<unsigned>((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void appendDigits(std::string& out, std::int64_t value, int width) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value < 0 ? -value : value);
    (void)ec;
    if (value < 0) out += '-';
    // The width is a minimum: 7 at width 3 gives 007, while a longer number is written whole.
    for (int pad = width - static_cast<int>(end - buffer); pad > 0; --pad) out += '0';
    out.append(buffer, end);
}

int daysInMonth(std::int64_t year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month indexes the table, so it must be 1 to 12 already.
    return month == 2 && leap ? 29 : days[month - 1];
}

// Reads exactly `count` digits.
bool digits(std::string_view& s, int count, int& value) {
    if (s.size() < static_cast<std::size_t>(count)) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    // The text moves on only when all digits were there; on failure it stays as it was, though
    // value may hold a part.
    s.remove_prefix(count);
    return true;
}

// A mismatch consumes nothing, so callers can try one character after another.
bool take(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// "Z", "+01:00", "+0100" or "+01"; the offset in seconds east of UTC.
std::optional<std::int64_t> parseOffset(std::string_view s) {
    if (s == "Z" || s == "z") return 0;
    if (s.empty() || (s.front() != '+' && s.front() != '-')) return std::nullopt;
    const int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    int hours = 0, minutes = 0;
    if (!digits(s, 2, hours)) return std::nullopt;
    if (!s.empty()) {
        // The result is ignored because the colon is optional; once there, it must be followed by
        // minutes, so "+01:" is refused.
        take(s, ':');
        if (!digits(s, 2, minutes)) return std::nullopt;
    }
    if (!s.empty() || hours > 23 || minutes > 59) return std::nullopt;
    return sign * (hours * 3600 + minutes * 60);
}

// A local date and time to seconds since the epoch, as the C library's zone rules say.
std::optional<std::int64_t> localSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Leaves it to mktime to decide whether summer time applies on that date.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1) && local.tm_year != 69) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace

void IsoTimeWriter::append(std::string& out, std::int64_t ms) {
    const std::int64_t seconds = floorDiv(ms, 1000);
    if (seconds < cachedFrom_ || seconds >= cachedTo_) {
        const std::int64_t from = floorDiv(seconds, kQuarterHour) * kQuarterHour;
        const std::int64_t atStart = offsetAt(from);
        offsetSeconds_ = offsetAt(seconds);
        // The range is kept only if its start, its end and this moment agree. Otherwise the offset
        // serves this call alone, and the empty range set below forces a new look-up next time.
        if (atStart == offsetSeconds_ && offsetAt(from + kQuarterHour - 1) == atStart) {
            cachedFrom_ = from;
            cachedTo_ = from + kQuarterHour;
        } else {
            cachedFrom_ = 1;
            cachedTo_ = 0;
        }
    }
    // Shifting by the offset lets plain UTC arithmetic give local fields: second 1774746000 at
    // +02:00 becomes 1774753200, which is day 20541 and 10800 seconds into it, so
    // 2026-03-29T03:00:00.
    const std::int64_t local = seconds + offsetSeconds_;
    const std::int64_t day = floorDiv(local, 86400);
    const std::int64_t inDay = local - day * 86400;
    const CivilDate date = civilFromDays(day);
    appendDigits(out, date.year, 4);
    out += '-';
    appendDigits(out, date.month, 2);
    out += '-';
    appendDigits(out, date.day, 2);
    out += 'T';
    appendDigits(out, inDay / 3600, 2);
    out += ':';
    appendDigits(out, inDay / 60 % 60, 2);
    out += ':';
    appendDigits(out, inDay % 60, 2);
    out += '.';
    appendDigits(out, ms - seconds * 1000, 3);
    const std::int64_t offset = offsetSeconds_ < 0 ? -offsetSeconds_ : offsetSeconds_;
    // The sign is written apart from the hours, since an offset of -1800 has 0 hours and would
    // lose it: the result is -00:30.
    out += offsetSeconds_ < 0 ? '-' : '+';
    appendDigits(out, offset / 3600, 2);
    out += ':';
    appendDigits(out, offset / 60 % 60, 2);
}

std::optional<std::int64_t> parseIsoTime(std::string_view s) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    if (!digits(s, 4, year) || !take(s, '-') || !digits(s, 2, month) || !take(s, '-') || !digits(s, 2, day))
        return std::nullopt;
    // The month is tested before daysInMonth uses it.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    // A date alone keeps the zeros set above. An offset is accepted only after a time, so a date
    // followed directly by Z fails here.
    if (!s.empty()) {
        if (!take(s, 'T') && !take(s, 't') && !take(s, ' ')) return std::nullopt;
        if (!digits(s, 2, hour) || !take(s, ':') || !digits(s, 2, minute)) return std::nullopt;
        if (take(s, ':')) {
            if (!digits(s, 2, second)) return std::nullopt;
            if (take(s, '.') || take(s, ',')) {
                // Each digit weighs a tenth of the one before: ".25" gives 200 + 50 = 250. From
                // the fourth digit on the scale is 0, so further digits are consumed without
                // effect.
                int scale = 100, read = 0;
                while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
                    millis += (s.front() - '0') * scale;
                    scale /= 10;
                    s.remove_prefix(1);
                    ++read;
                }
                if (read == 0) return std::nullopt;
            }
        }
        // Neither 24:00 nor a leap second of 60 is accepted.
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    }
    std::optional<std::int64_t> seconds;
    if (s.empty()) {
        seconds = localSeconds(year, month, day, hour, minute, second);
    } else if (const auto offset = parseOffset(s)) {
        // An offset east of UTC is ahead of it, so it is subtracted: 08:30+01:00 is 07:30 UTC.
        seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - *offset;
    }
    if (!seconds) return std::nullopt;
    // The fraction is added before 1970 too: second -1 with 750 ms is -250, which append splits
    // the same way.
    return *seconds * 1000 + millis;
}

void appendCsvField(std::string& out, std::string_view field) {
    // An empty field needs no quotes and adds nothing.
    const bool quoted = field.find_first_of("\",\r\n") != std::string_view::npos ||
                        (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quoted) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

const char* outcomeWord(const ProbeSample& sample) {
    // Tested first, so that a name without an address is reported as such whatever the outcome
    // field holds.
    if (sample.unresolved) return "resolve_error";
    switch (sample.outcome) {
    case EchoOutcome::Reply: return sample.valid ? "reply" : "bad_reply";
    case EchoOutcome::Timeout: return "timeout";
    case EchoOutcome::IcmpError: return "icmp_error";
    case EchoOutcome::SendError: return "send_error";
    }
    // Reached only by a value that is none of the enumerators.
    return "timeout";
}

void appendMilliseconds(std::string& out, std::int64_t microseconds) {
    // The whole part has at least one digit and the rest exactly three, so 42 gives 0.042.
    appendDigits(out, microseconds / 1000, 1);
    out += '.';
    appendDigits(out, microseconds % 1000, 3);
}

}  // namespace quorlan
