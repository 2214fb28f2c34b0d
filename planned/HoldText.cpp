/*
 * Puts holds into words for the user and builds the ends and scopes of new silences. Times are
 * shown on the local clock, and the caller passes `now`, so the same arguments and time zone give
 * the same text. holdNote relies on holdEndText, which picks its wording by the number of calendar
 * days to the end.
 */
#include "planned/HoldText.h"

#include <ctime>

#include "rules/Selector.h"

namespace quorlan {

namespace {

std::tm localOf(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string formatted(const std::tm& tm, const char* format) {
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

// Days from `now`'s local date to `end`'s, counted on the calendar, not in 24-hour steps,
// so that a clock change does not move a day.
int calendarDaysBetween(const std::tm& now, const std::tm& end) {
    std::tm a{}, b{};
    a.tm_year = now.tm_year, a.tm_mon = now.tm_mon, a.tm_mday = now.tm_mday, a.tm_hour = 12;
    b.tm_year = end.tm_year, b.tm_mon = end.tm_mon, b.tm_mday = end.tm_mday, b.tm_hour = 12;
    a.tm_isdst = b.tm_isdst = -1;
    const double seconds = std::difftime(std::mktime(&b), std::mktime(&a));
    // Half a day is added before the cut to whole days: noon to noon over a spring change is 82800
    // seconds, which alone would give 0 but with 43200 more gives 1.
    return static_cast<int>((seconds + (seconds < 0 ? -43200 : 43200)) / 86400);
}

Selector selectorOf(Selector::Kind kind, std::string text) {
    Selector s;
    s.kind = kind;
    s.text = std::move(text);
    return s;
}

}  // namespace

std::string holdEndText(std::int64_t end, std::int64_t now) {
    const std::tm at = localOf(end);
    const int days = calendarDaysBetween(localOf(now), at);
    const std::string clock = formatted(at, "%H:%M");
    if (days == 0) return clock;
    if (days == 1) return clock + " tomorrow";
    // Stops at six days, since on the seventh the weekday's name would be today's own. An end on
    // an earlier date falls through to the dated form.
    if (days > 1 && days < 7) return formatted(at, "%a ") + clock;
    return formatted(at, "%-d %b ") + clock;
}

std::string holdNote(const Hold& hold, std::int64_t now) {
    std::string note;
    switch (hold.kind) {
        case HoldKind::Silence: note = "silenced until " + holdEndText(hold.end, now); break;
        case HoldKind::Maintenance:
            note = "in maintenance until " + holdEndText(hold.end, now);
            if (!hold.name.empty()) note += " (" + hold.name + ")";
            break;
        // No end is given here, though the hold has one.
        case HoldKind::Ack: note = "acknowledged"; break;
    }
    if (hold.kind != HoldKind::Maintenance && !hold.author.empty()) note += " by " + hold.author;
    if (!hold.reason.empty()) note += ": " + hold.reason;
    return note;
}

std::string scopeWords(const std::vector<Selector>& scope) {
    if (scope.size() == 1 && scope[0].kind == Selector::Kind::Glob && scope[0].text == "*") return "every site";
    std::string sites, others;
    int siteCount = 0;
    for (const Selector& s : scope) {
        if (s.kind == Selector::Kind::Address) {
            sites += (siteCount++ ? ", " : "") + s.text;
            continue;
        }
        std::string words;
        switch (s.kind) {
            case Selector::Kind::Group: words = "group " + s.text; break;
            case Selector::Kind::Tag: words = "tag " + s.text; break;
            case Selector::Kind::Location: words = "location " + s.text; break;
            default: words = s.text; break;  // a network or a pattern reads as written
        }
        others += (others.empty() ? "" : ", ") + words;
    }
    // A single address stands alone, without a count.
    if (siteCount > 1) sites = std::to_string(siteCount) + " sites: " + sites;
    if (sites.empty() || others.empty()) return sites + others;
    return sites + "; " + others;
}

std::int64_t silenceEnd(SilenceLength length, std::int64_t now) {
    switch (length) {
        case SilenceLength::OneHour: return now + 3600;
        case SilenceLength::FourHours: return now + 4 * 3600;
        case SilenceLength::UntilEightTomorrow: {
            std::tm at = localOf(now);
            // Tomorrow is by the calendar: at 01:00 on Tuesday this gives Wednesday 08:00, usually
            // 31 hours on. mktime carries a day past the month's end into the next month.
            at.tm_mday += 1;
            at.tm_hour = 8;
            at.tm_min = at.tm_sec = 0;
            at.tm_isdst = -1;
            return static_cast<std::int64_t>(std::mktime(&at));
        }
    }
    return now + 3600;
}

std::vector<Selector> sitesScope(const std::vector<std::string>& addresses) {
    std::vector<Selector> scope;
    for (const std::string& a : addresses) {
        Selector s = selectorOf(Selector::Kind::Address, lowerCase(a));
        bool seen = false;
        // Compared in lower case, so "BR-1" and "br-1" become one selector, at the place of the
        // first.
        for (const Selector& earlier : scope) seen = seen || earlier.text == s.text;
        if (!seen) scope.push_back(std::move(s));
    }
    return scope;
}

}  // namespace quorlan
